/*
 * Reads string values from an INI file used as the registry. The fixture writes the file and
 * points the environment variable at it for each test, then clears the variable in TearDown.
 * Section and value names match without regard to case, and whitespace and CR endings around names
 * and values are dropped. Values under other sections are not seen.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void Use(const std::string& content) {
    // Write returns the file's path. The final 1 overwrites any value left behind by an earlier
    // test.
    setenv("SORVENEL_REGISTRY", dir_.Write("registry.ini", content).c_str(), 1);
  }
  void TearDown() override { unsetenv("SORVENEL_REGISTRY"); }
  TempDir dir_;
};

TEST_F(RegistryTest, ReadsValuesOfTheNamedKeyOnly) {
  Use("; relay settings\n"
      "[Other]\nHTTPProxyServerURL=http://wrong/\n"
      "[software\\corvane\\rerover]\r\n"
      "  httpproxyserverurl = http://relay:3001/base \r\n"
      "IsTrustedCertificate=1\n");
  EXPECT_EQ(ReadRegistryString(kRelayRegistryKey, "HTTPProxyServerURL"), "http://relay:3001/base");
  EXPECT_EQ(ReadRegistryString(kRelayRegistryKey, "IsTrustedCertificate"), "1");
  EXPECT_FALSE(ReadRegistryString(kRelayRegistryKey, "Missing"));
  EXPECT_FALSE(ReadRegistryString("Other\\Key", "HTTPProxyServerURL"));
}

TEST_F(RegistryTest, AValueThatDoesNotFitItsBufferCannotBeRead) {
  // 1023 characters plus the terminator fit the value buffer; 1024 do not. A value that does not
  // fit reads as absent, not as truncated text.
  Use("[Software\\Corvane\\ReRover]\nA=" + std::string(1023, 'a') +
      "\nB=" + std::string(1024, 'b') + "\n");
  EXPECT_EQ(ReadRegistryString(kRelayRegistryKey, "A")->size(), 1023u);
  EXPECT_FALSE(ReadRegistryString(kRelayRegistryKey, "B"));
}

TEST_F(RegistryTest, AMissingFileHasNoValues) {
  setenv("SORVENEL_REGISTRY", dir_.File("absent.ini").c_str(), 1);
  EXPECT_FALSE(ReadRegistryString(kRelayRegistryKey, "HTTPProxyServerURL"));
  unsetenv("SORVENEL_REGISTRY");
  // With the variable unset, the path falls back to the fixed system location.
  EXPECT_EQ(RegistryFilePath(), "/etc/sorvenel/registry.ini");
}

}  // namespace
