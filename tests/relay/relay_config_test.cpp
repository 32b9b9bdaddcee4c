// The command line of qvcs-relay.
#include "relay_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvcs::relay {

namespace {

OptionsResult Parse(std::vector<const char*> args, RelayConfig* config, std::string* error) {
  // The program name is put in front, as argv[0] would be, so the parser sees a real command line.
  args.insert(args.begin(), "qvcs-relay");
  return ParseRelayOptions(static_cast<int>(args.size()), args.data(), config, error);
}

TEST(RelayConfig, DefaultsSuitARelayBesideTheTool) {
  RelayConfig config;
  std::string error;
  ASSERT_EQ(Parse({}, &config, &error), OptionsResult::kRun);
  EXPECT_EQ(config.address, "127.0.0.1");
  EXPECT_EQ(config.port, 3001);
  ASSERT_EQ(config.allow.entries.size(), 1u);
  // By default only loopback servers are allowed.
  EXPECT_EQ(config.allow.entries[0].kind, AllowEntry::Kind::kLoopback);
}

TEST(RelayConfig, ReadsEveryOptionInBothSpellings) {
  RelayConfig config;
  std::string error;
  // Both forms are covered, with the value in a separate argument and with "=value". Sizes take k,
  // M and G suffixes; timeouts are a bare number of seconds or carry ms or s.
  ASSERT_EQ(Parse({"-a",
                   "0.0.0.0",
                   "--port=0",
                   "-A",
                   "archive.lan:811",
                   "--allow",
                   "loopback",
                   "--max-body",
                   "2M",
                   "--max-reply=64k",
                   "--idle-timeout",
                   "90",
                   "--link-idle-timeout=2",
                   "--body-budget",
                   "8G",
                   "--reply-timeout",
                   "250ms",
                   "--http-timeout=5s",
                   "--workers",
                   "64",
                   "--max-conversations",
                   "10",
                   "--log-level",
                   "debug",
                   "--tls-cert",
                   "relay.pem",
                   "--tls-key=relay.key",
                   "--tls-ca",
                   "chain.pem"},
                  &config, &error),
            OptionsResult::kRun)
      << error;
  EXPECT_EQ(config.address, "0.0.0.0");
  EXPECT_EQ(config.port, 0);
  // Giving any --allow drops the default loopback entry, so loopback appears here only because it
  // was listed again.
  ASSERT_EQ(config.allow.entries.size(), 2u);  // the default replaced, not kept
  EXPECT_EQ(config.allow.entries[0].name, "archive.lan");
  EXPECT_EQ(config.allow.entries[0].port, 811);
  EXPECT_EQ(config.allow.entries[1].kind, AllowEntry::Kind::kLoopback);
  // 2M is 2 << 20 bytes, and 64k is 64 << 10 bytes.
  EXPECT_EQ(config.maxBodyBytes, 2u << 20);
  EXPECT_EQ(config.maxReplyBytes, 64u << 10);
  EXPECT_EQ(config.idleTimeout, std::chrono::seconds(90));
  EXPECT_EQ(config.linkIdleTimeout, std::chrono::seconds(2));
  EXPECT_EQ(config.bodyBudget, uint64_t{8} << 30);
  EXPECT_EQ(config.replyTimeout, std::chrono::milliseconds(250));
  EXPECT_EQ(config.httpTimeout, std::chrono::seconds(5));
  EXPECT_EQ(config.workers, 64);
  EXPECT_EQ(config.maxConversations, 10);
  EXPECT_EQ(config.logLevel, LogLevel::kDebug);
  EXPECT_EQ(config.tls.certificate, "relay.pem");
  EXPECT_EQ(config.tls.key, "relay.key");
  EXPECT_EQ(config.tls.chain, "chain.pem");
}

TEST(RelayConfig, LoopbackAddressesAreTold) {
  // The whole 127 block counts as loopback, as do ::1 and the name localhost.
  for (const char* address : {"127.0.0.1", "127.9.8.7", "::1", "localhost"}) {
    EXPECT_TRUE(IsLoopbackAddress(address)) << address;
  }
  for (const char* address :
       {"0.0.0.0", "::", "10.0.0.1", "128.0.0.1", "relay.lan", "::ffff:127.0.0.1"}) {
    EXPECT_FALSE(IsLoopbackAddress(address)) << address;
  }
}

TEST(RelayConfig, RefusesWhatItCannotUse) {
  // The refused cases include a port out of range or missing, zero counts and times, a body limit
  // of 1T, an hour unit, an unknown level or option, an empty address, any TLS file given without
  // its partners, and a bare positional value.
  const std::vector<std::vector<const char*>> cases = {
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port"},
      {"--workers", "0"},
      {"--max-body", "0"},
      {"--max-body", "1T"},
      {"--idle-timeout", "0"},
      {"--link-idle-timeout", "0"},
      {"--body-budget", "0"},
      {"--idle-timeout", "1h"},
      {"--reply-timeout", "ms"},
      {"--log-level", "loud"},
      {"--allow", "a b"},
      {"--address="},
      {"--verbose"},
      {"--tls-cert", "relay.pem"},
      {"--tls-key", "relay.key"},
      {"--tls-ca", "chain.pem"},
      {"--tls-cert=", "--tls-key", "relay.key"},
      {"3001"},
  };
  for (const auto& args : cases) {
    RelayConfig config;
    std::string error;
    // args[0] is printed so a failure shows which case went wrong, and every refusal must come
    // with an error text.
    EXPECT_EQ(Parse(args, &config, &error), OptionsResult::kUsageError) << args[0];
    EXPECT_FALSE(error.empty());
  }
  RelayConfig config;
  std::string error;
  // --help wins even after valid options.
  EXPECT_EQ(Parse({"--port", "0", "--help"}, &config, &error), OptionsResult::kHelp);
}

}  // namespace

}  // namespace qvcs::relay
