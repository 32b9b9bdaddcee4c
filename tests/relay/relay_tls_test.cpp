// The relay serving https: the same exchanges as over plain HTTP, on kept
// connections, with bodies of many TLS records, sent whole or in chunks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <string>

#include "relay_fixture.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "tls_context.h"

namespace qvcs::relay {

namespace {

// At 3 MiB the data item spans many TLS records, whose plaintext is at most 16 KiB each.
constexpr std::size_t kLargeData = std::size_t{3} << 20;

TEST(RelayTls, KeptConnectionsCarryLargeBodiesWholeAndChunked) {
  TempDir dir;
  ASSERT_EQ(MakeTestCA(dir, "ca"), "");
  ASSERT_EQ(MakeTestCertificate(dir, "relay", "ca", "localhost", "IP:127.0.0.1,DNS:localhost"), "");
  TlsContext tls;
  std::string error;
  // An empty third path loads no extra chain file. A return of 0 means the context loaded.
  ASSERT_EQ(tls.Load({dir.File("relay.pem"), dir.File("relay.key"), ""}, &error), 0) << error;

  // Each request writes a value and the data item; the server answers each
  // with one value.
  ScriptedServer server([](PeerSide& side) {
    while (side.Read(4 + kLargeData)) side.Write(ReplyBytes().U32(7).bytes);
  });
  // Passing the context makes the in-process relay speak https on its port.
  InProcessRelay relay(InProcessRelay::TestConfig(), &tls);

  httplib::SSLClient client("127.0.0.1", relay.port());
  // The relay's certificate is checked against the test CA, and keep-alive keeps one connection
  // across all requests.
  client.set_ca_cert_path(dir.File("ca.pem").c_str());
  client.enable_server_certificate_verification(true);
  client.set_keep_alive(true);
  const std::string body = RequestBody(
      {.port = server.port()}, {Int(0), Data(std::string(kLargeData, 'q'))}, "I", "NewConection");
  // Each call sends at most 100000 bytes from `offset`, and marks the body done once `offset +
  // piece` reaches its size.
  const auto chunked = [&body](std::size_t offset, httplib::DataSink& sink) {
    const std::size_t piece = std::min<std::size_t>(100000, body.size() - offset);
    sink.write(body.data() + offset, piece);
    if (offset + piece == body.size()) sink.done();
    return true;
  };
  // The second round runs on the connection kept from the first.
  for (int round = 0; round < 2; ++round) {
    const auto whole = client.Post("/archive", body, "application/json");
    ASSERT_TRUE(whole) << round;
    EXPECT_EQ(whole->status, 200);
    EXPECT_NE(whole->body.find(ResultOf({Int(7)})), std::string::npos) << whole->body;
    const auto pieces = client.Post("/archive", chunked, "application/json");
    ASSERT_TRUE(pieces) << round;
    EXPECT_EQ(pieces->status, 200);
    EXPECT_NE(pieces->body.find(ResultOf({Int(7)})), std::string::npos) << pieces->body;
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }

  // Plain HTTP to the https port gets no answer.
  httplib::Client plain("127.0.0.1", relay.port());
  // The plain request gets no answer, so the 5-second read timeout bounds the wait before the
  // failure.
  plain.set_read_timeout(5, 0);
  EXPECT_FALSE(plain.Get("/health"));
}

// On success `Load` returns 0 and `get()` is non-null. On failure it returns -1, leaves `get()`
// null, and its error names which file it could not use: the chain, the certificate, or a private
// key that does not match.
TEST(RelayTls, ContextLoadsTheFilesOrNamesTheOneItCannotUse) {
  TempDir dir;
  ASSERT_EQ(MakeTestCA(dir, "ca"), "");
  ASSERT_EQ(MakeTestCertificate(dir, "relay", "ca", "localhost", "DNS:localhost"), "");
  const struct {
    TlsFiles files;
    std::string error;  // "" when it loads
  } cases[] = {
      {{dir.File("relay.pem"), dir.File("relay.key"), ""}, ""},
      {{dir.File("relay.pem"), dir.File("relay.key"), dir.File("ca.pem")}, ""},
      {{dir.File("relay.pem"), dir.File("relay.key"), dir.File("relay.key")},
       "cannot load the certificate chain"},
      {{dir.File("relay.pem"), dir.File("relay.key"), dir.File("absent.pem")},
       "cannot load the certificate chain"},
      {{dir.File("relay.key"), dir.File("relay.key"), ""}, "cannot load the certificate"},
      {{dir.File("relay.pem"), dir.File("relay.pem"), ""}, "cannot load the private key"},
      {{dir.File("relay.pem"), dir.File("ca.key"), ""}, "the private key"},
  };
  for (const auto& c : cases) {
    TlsContext tls;
    std::string error;
    EXPECT_EQ(tls.Load(c.files, &error), c.error.empty() ? 0 : -1) << c.files.chain << error;
    // `rfind` at position 0 tests for a prefix, and an empty expected prefix always matches, so
    // the check below demands an empty error on success.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "wanted " << c.error << ", got " << error;
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(tls.get() != nullptr, c.error.empty());
  }
}

}  // namespace

}  // namespace qvcs::relay
