/*
 * Parses the server's command line and its config file. Parse builds an argv with the program name
 * in front, and the tests check the parsed ServerConfig fields and ServerOptionsResult values.
 * ReadAccounts is fed written files and must fill the passwords, SIDs and types, or fail with the
 * file path, the line number and a message.
 */
#include "server_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qvcs::archive_server {

namespace {

// The argv pointers point into args, which lives until ParseServerOptions returns.
ServerOptionsResult Parse(std::vector<std::string> args, ServerConfig* config, std::string* error) {
  args.insert(args.begin(), "qvcs-archive-server");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return ParseServerOptions(static_cast<int>(argv.size()), argv.data(), config, error);
}

TEST(ServerConfig, OptionsAndDefaults) {
  ServerConfig config;
  std::string error;
  // With no options, the defaults are loopback address, port 3002 and level 274.
  ASSERT_EQ(Parse({}, &config, &error), ServerOptionsResult::kRun);
  EXPECT_EQ(config.address, "127.0.0.1");
  EXPECT_EQ(config.port, 3002);
  EXPECT_EQ(config.level, 274);
  // Both "--level=259" and the split form are accepted. "250ms" gives 250 in callTimeout, and each
  // of --drop, --short and --refuse adds its number to its own set in switches.
  ASSERT_EQ(Parse({"-p", "0", "--level=259", "--timeout", "250ms", "--drop", "4020", "--short",
                   "6003", "--refuse", "3078", "--refuse-logons", "--login-port", "3003"},
                  &config, &error),
            ServerOptionsResult::kRun)
      << error;
  EXPECT_EQ(config.port, 0);
  EXPECT_EQ(config.level, 259);
  EXPECT_EQ(config.callTimeout.count(), 250);
  EXPECT_EQ(config.loginPort, 3003);
  EXPECT_EQ(config.switches.drop.count(4020), 1u);
  EXPECT_EQ(config.switches.shortly.count(6003), 1u);
  EXPECT_EQ(config.switches.refuse.count(3078), 1u);
  EXPECT_TRUE(config.switches.refuseLogons);
  EXPECT_EQ(Parse({"--help"}, &config, &error), ServerOptionsResult::kHelp);

  // What a service needs to keep what it acknowledges, and to be quiet.
  EXPECT_TRUE(config.durable);
  EXPECT_EQ(config.logLevel, LogLevel::kInfo);
  EXPECT_EQ(config.maxUpload, INT32_MAX);
  EXPECT_EQ(config.sessionIdle, std::chrono::hours(1));
  EXPECT_EQ(config.maxConnections, 0);  // the descriptor limit's
  // A bare number for --session-idle or --request-deadline is read as seconds, and "500ms" is read
  // as milliseconds.
  ASSERT_EQ(Parse({"--sync", "off", "--log-level", "none", "--session-idle", "90", "--grace=500ms",
                   "--request-deadline", "60", "--max-connections", "20000"},
                  &config, &error),
            ServerOptionsResult::kRun)
      << error;
  EXPECT_FALSE(config.durable);
  EXPECT_EQ(config.logLevel, LogLevel::kNone);
  EXPECT_EQ(config.sessionIdle, std::chrono::seconds(90));
  EXPECT_EQ(config.grace, std::chrono::milliseconds(500));
  EXPECT_EQ(config.requestDeadline, std::chrono::seconds(60));
  EXPECT_EQ(config.maxConnections, 20000);

  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"-p", "65536"},
                                             {"-p"},
                                             {"--level", "0"},
                                             {"--timeout", "soon"},
                                             {"--bogus"},
                                             {"--drop", "x"},
                                             {"--max-connections", "0"},
                                             {"--sync", "normal"},
                                             {"--log-level", "loud"},
                                             {"--grace", "forever"}}) {
    // Each bad line gets a fresh config, so one case's partial parse cannot affect the next. An
    // out-of-range port, a missing value and a max-connections of 0 are all usage errors.
    ServerConfig c;
    EXPECT_EQ(Parse(bad, &c, &error), ServerOptionsResult::kUsageError) << bad[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(ServerConfig, TheConfigFileGivesUsersSIDsAndTypes) {
  TempDir dir;
  // The file uses "#" and ";" comments, blank lines, padded names, an empty password, a value with
  // a space in it and a CRLF ending.
  const std::string file = dir.Write("server.ini",
                                     "# accounts\n"
                                     "[users]\n"
                                     "alice = s3cret word\n"
                                     "bob=\n"
                                     "\n"
                                     "[sids]\n"
                                     " S-1-5-21-9 = bob \n"
                                     "[types]\n"
                                     "; extra names\n"
                                     "Invoice = 300\r\n");
  ServerAccounts accounts;
  std::string error;
  ASSERT_TRUE(ReadAccounts(file, &accounts, &error)) << error;
  EXPECT_EQ(accounts.passwords.at("alice"), "s3cret word");
  EXPECT_EQ(accounts.passwords.at("bob"), "");
  EXPECT_EQ(accounts.sids.at("S-1-5-21-9"), "bob");
  // Type names are stored upper-cased, so "Invoice" is looked up as "INVOICE".
  EXPECT_EQ(accounts.types.at("INVOICE"), 300u);
}

TEST(ServerConfig, FaultsInTheConfigFileNameTheirLine) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"alice = x\n", ":1: a line outside any section"},
      {"[users]\nalice\n", ":2: expected name = value"},
      {"[users]\nalice = 12345678901234567890\n", ":2: password longer than 19 characters"},
      {"[groups]\n", ":1: unknown section [groups]"},
      {"[types]\nX = 0\n", ":2: bad BLOB type number"},
      {"[types]\nX = 4294967296\n", ":2: bad BLOB type number"},
      {"[sids]\nS-1 =\n", ":2: a SID needs a user name"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string file = dir.Write("server.ini", c.text);
    ServerAccounts accounts;
    std::string error;
    EXPECT_FALSE(ReadAccounts(file, &accounts, &error)) << c.text;
    // The whole error must be the file path followed by ":line: message". The password line fails
    // at 20 characters, and type numbers 0 and 4294967296 fall outside the accepted range.
    EXPECT_EQ(error, file + c.error);
  }
  ServerAccounts accounts;
  std::string error;
  EXPECT_FALSE(ReadAccounts("/no/such/file", &accounts, &error));
}

}  // namespace

}  // namespace qvcs::archive_server
