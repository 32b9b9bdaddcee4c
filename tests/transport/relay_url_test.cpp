/*
 * Tests how the archive and login relay URLs are derived. An explicit setting wins when it is
 * non-empty; otherwise the archive URL comes from the registry file named by an environment
 * variable and is cached once found, and the login URL uses a fixed local default. It also checks
 * the 1024-byte limit of the URL buffers, the certificate-trust value, and that real exchanges
 * reach the two paths of a loopback relay. The fixture gives each test an empty registry and
 * clears cached URLs before and after, so no test sees another's setting.
 */
#include "transport/relay_url.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "logged_lines.h"
#include "loopback_relay.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "transport/http_exchange.h"

namespace {

using ::testing::ElementsAre;

class RelayUrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the registry variable at an empty file, so a test reads no value it did not write,
    // then drops any cached URL or setting.
    UseRegistry("");
    ResetRelayURLs();
  }
  void TearDown() override {
    unsetenv("SORVENEL_REGISTRY");
    ResetRelayURLs();
  }
  void UseRegistry(const std::string& content) {
    // Rewrites the file in the test's temporary directory and repoints the variable at it; the
    // overwrite flag 1 replaces an earlier value.
    setenv("SORVENEL_REGISTRY", dir_.Write("registry.ini", content).c_str(), 1);
  }
  static std::string RegistryWithURL(const std::string& url) {
    return "[Software\\Corvane\\ReRover]\nHTTPProxyServerURL=" + url + "\n";
  }

  TempDir dir_;
};

TEST_F(RelayUrlTest, TheSettingGivesBothURLs) {
  struct Case {
    const char* setting;
    const char* archive;
    const char* login;
  };
  const Case cases[] = {
      {"http://relay:3001", "http://relay:3001/archive", "http://relay:3001/proxy"},
      {"http://relay:3001/", "http://relay:3001/archive", "http://relay:3001/proxy"},
      {"http://relay/base//", "http://relay/base//archive", "http://relay/base//proxy"},
  };
  UseRegistry(RegistryWithURL("http://from-registry"));  // not used while a setting is there
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    ASSERT_EQ(SetRelayBaseURL(c.setting), 0);
    ASSERT_EQ(SetLoginRelayURL(c.setting), 0);
    EXPECT_STREQ(ComposeArchiveRelayURL(), c.archive);
    EXPECT_STREQ(LoginRelayURL(), c.login);
  }
}

TEST_F(RelayUrlTest, WithoutASettingTheArchiveURLComesFromTheRegistryOnce) {
  // With no setting, the login URL falls back to a fixed default and is never taken from the
  // registry.
  EXPECT_STREQ(LoginRelayURL(), "http://localhost:3001/proxy");
  UseRegistry(RegistryWithURL("http://relay.example:8080"));
  EXPECT_STREQ(ComposeArchiveRelayURL(), "http://relay.example:8080/archive");
  // Cached: a later change of the registry is not seen.
  UseRegistry(RegistryWithURL("http://other"));
  EXPECT_STREQ(ComposeArchiveRelayURL(), "http://relay.example:8080/archive");
  EXPECT_STREQ(LoginRelayURL(), "http://localhost:3001/proxy");

  // An empty setting is no setting.
  ASSERT_EQ(SetRelayBaseURL("http://set"), 0);
  ASSERT_EQ(SetRelayBaseURL(""), 0);
  ASSERT_EQ(SetLoginRelayURL(nullptr), 0);
  // Clearing the setting brings back the registry value cached above, not the later one.
  EXPECT_STREQ(ComposeArchiveRelayURL(), "http://relay.example:8080/archive");
  EXPECT_STREQ(LoginRelayURL(), "http://localhost:3001/proxy");
}

TEST_F(RelayUrlTest, ARegistryValueWithoutRoomForThePathStaysWithoutIt) {
  const std::string url = "http://" + std::string(1013, 'r');  // 1020 characters
  UseRegistry(RegistryWithURL(url));
  std::string archive;
  const Captured c = Capture([&] { archive = ComposeArchiveRelayURL(); });
  // At 1020 characters, adding "/archive" would need 1028 plus the NUL, so the URL comes back
  // without the path and the failed join is logged.
  EXPECT_EQ(archive, url);
  EXPECT_THAT(LoggedLines(c.err),
              ElementsAre("Tried to join " + url + " and /archive into a 1023 size string"));
}

TEST_F(RelayUrlTest, WithoutSettingOrRegistryValueTheURLIsEmpty) {
  EXPECT_STREQ(GetProxyServerURL("/archive"), "");
  EXPECT_STREQ(ComposeArchiveRelayURL(), "");
  // Read again until a value is there.
  UseRegistry(RegistryWithURL("http://late"));
  // The empty result was not cached, so the registry is read again and the late value is used.
  EXPECT_STREQ(ComposeArchiveRelayURL(), "http://late/archive");
}

TEST_F(RelayUrlTest, AnEmptyURLFailsEveryExchangeInTheTransfer) {
  ASSERT_EQ(HTTPGlobalInit(), 0);
  RelayChannel channel;
  // The URL is empty because neither a setting nor the registry supplies one.
  channel.url = ComposeArchiveRelayURL();
  ConversationAddInteger(&channel, 0);
  int32_t result = 0;
  const Captured c =
      Capture([&] { result = SendConversation(&channel, "VeZevedod", "srv1", 811, "H"); });
  curl_global_cleanup();
  EXPECT_EQ(result, -1);
  EXPECT_THAT(
      LoggedLines(c.err),
      ElementsAre("curl_easy_perform() failed: URL using bad/illegal format or missing URL : E"));
}

// The archive URL adds "/archive" (less a trailing "/"), the login URL
// "proxy" (and a "/"): both must fit 1024 bytes with their NUL.
TEST_F(RelayUrlTest, ASettingTooLongForTheURLBuffersIsRefused) {
  const std::string base = "http://" + std::string(1008, 'h');  // 1015 characters
  ASSERT_EQ(SetRelayBaseURL(base.c_str()), 0);
  // Without a trailing "/", 1015 characters plus the 8 of "/archive" make 1023, the most that fits
  // with its NUL.
  EXPECT_EQ(std::string(ComposeArchiveRelayURL()).size(), 1023u);
  ASSERT_EQ(SetRelayBaseURL((base + "/").c_str()), 0);
  // With the "/" the setting is 1016 characters, but that "/" is shared with "/archive", so the
  // URL is again 1023 characters.
  EXPECT_EQ(std::string(ComposeArchiveRelayURL()), base + "/archive");
  ASSERT_EQ(SetLoginRelayURL((base + "/").c_str()), 0);
  // base plus "/" plus "proxy" is 1021 characters.
  EXPECT_EQ(std::string(LoginRelayURL()), base + "/proxy");

  const std::string longer = base + "h";
  // 1016 characters with no trailing "/" would make a 1024-character archive URL, one too many, so
  // the setting is refused and the earlier one kept.
  Captured c = Capture([&] { EXPECT_EQ(SetRelayBaseURL(longer.c_str()), -1); });
  EXPECT_THAT(LoggedLines(c.err), ElementsAre("SetRelayBaseURL:relay URL of 1016 characters does "
                                              "not fit the 1024-byte URL buffer"));
  EXPECT_EQ(std::string(ComposeArchiveRelayURL()), base + "/archive");  // unchanged

  const std::string longest = base + "hh/";  // 1018 characters
  // 1018 characters ending in "/" plus "proxy" is 1023. With one more character there is no
  // trailing "/", so one is added and 1019 + 6 = 1025 does not fit.
  EXPECT_EQ(SetLoginRelayURL(longest.c_str()), 0);
  c = Capture([&] { EXPECT_EQ(SetLoginRelayURL((longest + "h").c_str()), -1); });
  EXPECT_THAT(LoggedLines(c.err), ElementsAre("SetLoginRelayURL:relay URL of 1019 characters does "
                                              "not fit the 1024-byte URL buffer"));
  EXPECT_EQ(std::string(LoginRelayURL()), longest + "proxy");  // unchanged
}

TEST_F(RelayUrlTest, TheSettingLeadsExchangesToTheRelaysTwoPaths) {
  ASSERT_EQ(HTTPGlobalInit(), 0);
  {
    LoopbackRelay relay;
    const std::string setting = relay.Url("/");
    ASSERT_EQ(SetRelayBaseURL(setting.c_str()), 0);
    ASSERT_EQ(SetLoginRelayURL(setting.c_str()), 0);
    RelayChannel archive;
    archive.url = ComposeArchiveRelayURL();
    RelayChannel login;
    login.url = LoginRelayURL();
    ConversationAddInteger(&archive, 0);
    ConversationAddInteger(&login, 6628);
    // Capture keeps the exchanges' log output out of the test log; only the path the login
    // exchange reached is checked, not its result.
    Capture([&] {
      EXPECT_EQ(SendConversation(&archive, "VeZevedod", "srv1", 811, "H"), 0);
      SendConversation(&login, "ReRover", "login1", 31450, "I");
    });
    const auto requests = relay.requests();
    // One request per exchange, in the order they were sent.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/archive");
    EXPECT_EQ(requests[1].path, "/proxy");
  }
  curl_global_cleanup();
}

TEST_F(RelayUrlTest, TheCertificateIsTrustedOnlyForAValueBeginningWith1) {
  const std::pair<const char*, bool> cases[] = {
      {"IsTrustedCertificate=1\n", true},  {"IsTrustedCertificate=10\n", true},
      {"IsTrustedCertificate=0\n", false}, {"IsTrustedCertificate=yes\n", false},
      {"IsTrustedCertificate=\n", false},  {"", false},
  };
  // Trust needs only the value's first character to be '1': "10" is trusted, but "yes", an empty
  // value and a missing key are not.
  for (const auto& [value, trusted] : cases) {
    UseRegistry(std::string("[Software\\Corvane\\ReRover]\n") + value);
    EXPECT_EQ(IsCertificateTrusted(), trusted) << value;
  }
}

}  // namespace
