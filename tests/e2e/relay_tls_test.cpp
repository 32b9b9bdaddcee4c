// The relay serving https, and the tool verifying it: certificates are made
// by a test CA for each test. A verified store,
// certificates refused for their name or their issuer, a run with
// verification off, and relays that refuse to start on bad files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_services.h"
#include "support/test_certificates.h"

namespace {

using testing::HasSubstr;
using testing::Not;

const std::string kTag = "Name:Invoice 42\r\nDate:2024-01-02\r\n";
const std::string kRegistrySection = "[Software\\Corvane\\ReRover]\n";

class RelayTlsTest : public ArchiveServicesTest {
 protected:
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    dir_.Write("doc.tag", kTag);
    // Over a MiB: the tool asks for "100 Continue" before sending it.
    dir_.Write("doc.pdf", std::string(std::size_t{3} << 19, 'p'));
    ASSERT_EQ(MakeTestCA(dir_, "ca"), "");
    ASSERT_EQ(MakeTestCA(dir_, "other-ca"), "");
    ASSERT_EQ(MakeTestCertificate(dir_, "server", "ca", "localhost", "IP:127.0.0.1,DNS:localhost"),
              "");
    ASSERT_EQ(MakeTestCertificate(dir_, "wrong-name", "ca", "wrong.example", "DNS:wrong.example"),
              "");
    ASSERT_EQ(MakeTestCertificate(dir_, "unknown-ca", "other-ca", "localhost",
                                  "IP:127.0.0.1,DNS:localhost"),
              "");
    relayScheme_ = "https";
    registryFile_ = "registry.ini";
  }

  void StartTlsRelay(const std::string& certificate) {
    StartRelay({"--tls-cert", dir_.File(certificate + ".pem"), "--tls-key",
                dir_.File(certificate + ".key")});
  }

  ChildRun Add() {
    return Sorvenel({"-u", "alice", "-p", "secret", "-t", "doc.tag", "-b", "doc.pdf", "-y", "PDF"});
  }
};

TEST_F(RelayTlsTest, AVerifiedRelayWithATrustedCAStoresTheDocument) {
  dir_.Write("registry.ini", kRegistrySection + "IsTrustedCertificate=1\nTrustedCAFile=" +
                                 dir_.File("ca.pem") + "\n");
  StartServer();
  StartTlsRelay("server");
  const ChildRun run = Add();
  EXPECT_EQ(run.status.code, 0) << run.out << run.err;
  EXPECT_THAT(Dump(), HasSubstr("document #1 blob=1"));
}

TEST_F(RelayTlsTest, CertificatesForAnotherNameOrFromAnUnknownCAAreRefused) {
  const struct {
    std::string certificate;
    std::string caFile;  // TrustedCAFile, none: the system's store
    std::string why;
  } cases[] = {
      {"wrong-name", "ca.pem", "SSL: no alternative certificate subject name matches"},
      {"unknown-ca", "ca.pem", "SSL certificate problem: unable to get local issuer"},
      {"server", "", "SSL certificate problem: unable to get local issuer"},
  };
  StartServer();
  for (const auto& c : cases) {
    const std::string caLine = c.caFile.empty() ? "" : "TrustedCAFile=" + dir_.File(c.caFile);
    dir_.Write("registry.ini", kRegistrySection + "IsTrustedCertificate=1\n" + caLine + "\n");
    StartTlsRelay(c.certificate);
    const ChildRun run = Add();
    EXPECT_EQ(run.status.code, 5) << c.certificate << run.out << run.err;
    EXPECT_THAT(run.err, HasSubstr("relay certificate refused: " + c.why)) << c.certificate;
    StopRelay();
  }
  EXPECT_THAT(Dump(), Not(HasSubstr("document #1")));
}

TEST_F(RelayTlsTest, WithoutVerificationAnyCertificateServes) {
  // No value, or one other than "1": the certificate is not looked at.
  for (const std::string& registry :
       {std::string(), kRegistrySection + "IsTrustedCertificate=0\n"}) {
    dir_.Write("registry.ini", registry);
    StartServer();
    StartTlsRelay("unknown-ca");
    const ChildRun run = Add();
    EXPECT_EQ(run.status.code, 0) << run.out << run.err;
    StopRelay();
    StopServer();
  }
  EXPECT_THAT(Dump(), HasSubstr("document #2 blob=2"));
}

TEST_F(RelayTlsTest, ARelayWithUnusableFilesRefusesToStart) {
  const struct {
    std::string certificate;
    std::string key;
    std::string line;
  } cases[] = {
      {"absent.pem", "server.key", "cannot load the certificate"},
      {"server.pem", "absent.key", "cannot load the private key"},
      {"server.pem", "other-ca.key", "does not match the certificate"},
  };
  for (const auto& c : cases) {
    const ChildRun run = RunChild({QVCS_RELAY_PATH, "--port", "0", "--tls-cert",
                                   dir_.File(c.certificate), "--tls-key", dir_.File(c.key)});
    EXPECT_EQ(run.status.code, 2) << c.line << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.line));
    EXPECT_THAT(run.out, Not(HasSubstr("listening")));
  }
}

TEST_F(RelayTlsTest, PlainHttpOffLoopbackIsWarnedAbout) {
  // A documentation address no machine holds: the warning comes before
  // the listener fails, and nothing listens off loopback.
  const ChildRun plain = RunChild({QVCS_RELAY_PATH, "--address", "192.0.2.1", "--port", "0"});
  EXPECT_THAT(plain.err, HasSubstr("without TLS"));
  const ChildRun tls =
      RunChild({QVCS_RELAY_PATH, "--address", "192.0.2.1", "--port", "0", "--tls-cert",
                dir_.File("server.pem"), "--tls-key", dir_.File("server.key")});
  EXPECT_THAT(tls.err, Not(HasSubstr("without TLS")));
}

}  // namespace
