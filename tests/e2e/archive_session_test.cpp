// Runs of sorvenel against the archive server through the relay: sessions,
// BLOB types, and the ends of a run before the operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive_services.h"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

// Each test gets a fresh server and relay, and the base TearDown stops both. Tests that need other
// server options stop the relay first, then the server, and start them again.
class ArchiveSessionTest : public ArchiveServicesTest {
 protected:
  // The base SetUp writes server.ini with the user alice (password "secret"), the SID S-1-5-21-9
  // mapped to bob, and the type INVOICE = 300, which the tests below rely on.
  void SetUp() override {
    ArchiveServicesTest::SetUp();
    StartServer();
    StartRelay();
  }
};

TEST_F(ArchiveSessionTest, AKeyOnlyRunLeavesTheSessionOpenAndALaterRunLogsItOff) {
  const ChildRun key = Sorvenel({"-u", "alice", "-p", "secret", "-w"});
  EXPECT_EQ(key.status.code, 0);
  // MatchesRegex must match the whole output, so the key line has no trailing newline; substr(4)
  // then skips "KEY:".
  ASSERT_THAT(key.out, MatchesRegex("KEY:[0-9]{10}"));
  const std::string digits = key.out.substr(4);
  EXPECT_THAT(Dump(), HasSubstr(digits + " user=alice logon=password"));

  // Going through stoul drops leading zeros, so "0000012345" is passed to -k as "12345".
  const ChildRun logoff = Sorvenel({"-k", std::to_string(std::stoul(digits)), "-q"});
  EXPECT_EQ(logoff.status.code, 0) << logoff.err;
  EXPECT_EQ(logoff.out, "");
  EXPECT_THAT(Dump(), Not(HasSubstr(digits)));
  // The log names sessions by the first four hex digits of their keys.
  char prefix[16];
  // The shift keeps the top 16 bits of the 32-bit key, and %04lx pads them to four hex digits; for
  // example, key 2147483647 (0x7fffffff) gives "7fff...".
  std::snprintf(prefix, sizeof prefix, "%04lx...", std::stoul(digits) >> 16);
  EXPECT_THAT(ServerLog(),
              HasSubstr(std::string("message=6004 session=0000... outcome=logged off ") + prefix));
  // Only the prefix may be logged, never the whole key.
  EXPECT_THAT(ServerLog(), Not(HasSubstr(digits)));
}

TEST_F(ArchiveSessionTest, ASIDLogonGivesASession) {
  const ChildRun run = Sorvenel({"-j", "S-1-5-21-9", "-w"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  ASSERT_THAT(run.out, MatchesRegex("KEY:[0-9]{10}"));
  EXPECT_THAT(Dump(), HasSubstr(run.out.substr(4) + " user=bob logon=sid"));
}

// "Secret" differs from the configured password only in case.
TEST_F(ArchiveSessionTest, AWrongPasswordEndsWith12) {
  const ChildRun run = Sorvenel({"-u", "alice", "-p", "Secret", "-t", "doc.tag"});
  EXPECT_EQ(run.status.code, 12);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(Dump(), Not(HasSubstr("user=alice")));
}

TEST_F(ArchiveSessionTest, AnUnknownTypeEndsWith13AfterTheFailedEntryAndTheLogoff) {
  const ChildRun run = Sorvenel(
      {"-z", "1", "-u", "alice", "-p", "secret", "-t", "doc.tag", "-y", "NOPE", "-g", "scan7"});
  EXPECT_EQ(run.status.code, 13);
  EXPECT_THAT(run.err, HasSubstr("logged on to 127.0.0.1 as alice\n"
                                 "BLOB type name is not known to this server\n"
                                 "You have given a BLOB type that is unknown, the server would "
                                 "not be able to do anything with it\n"));
  const std::string dump = Dump();
  EXPECT_THAT(dump, HasSubstr("user=alice source=scan7 reason=BLOB type of unknown so document "
                              "not added"));
  EXPECT_THAT(dump, Not(HasSubstr("logon=password")));  // logged off

  // A session given with -k is logged off on this end too.
  const ChildRun key = Sorvenel({"-u", "alice", "-p", "secret", "-w"});
  const std::string digits = key.out.substr(4);
  const ChildRun typed = Sorvenel(
      {"-k", std::to_string(std::stoul(digits)), "-t", "doc.tag", "-e", "-b", "scan.unknownext"});
  EXPECT_EQ(typed.status.code, 13);
  EXPECT_THAT(Dump(), Not(HasSubstr(digits)));
}

TEST_F(ArchiveSessionTest, AKnownTypeReachesTheOperation) {
  const ChildRun run =
      Sorvenel({"-z", "1", "-u", "alice", "-p", "secret", "-t", "doc.tag", "-y", "invoice"});
  EXPECT_THAT(run.err, HasSubstr("BLOBType=300\n"));
  EXPECT_THAT(run.err, HasSubstr("about to log out\n"));
  EXPECT_THAT(Dump(), Not(HasSubstr("logon=password")));  // logged off
}

TEST_F(ArchiveSessionTest, ATypeRequestThatCannotBeSentEndsWith5AfterTheLogoff) {
  // For each switch, both services are restarted so the server drops or refuses message 4020.
  for (const char* switchName : {"--drop", "--refuse"}) {
    StopRelay();
    StopServer();
    StartServer({switchName, "4020"});
    StartRelay();
    const ChildRun run =
        Sorvenel({"-u", "alice", "-p", "secret", "-t", "doc.tag", "-y", "NOPE", "-g", "scan7"});
    EXPECT_EQ(run.status.code, 5) << switchName;
    const std::string dump = Dump();
    EXPECT_THAT(dump, Not(HasSubstr("logon=password"))) << switchName;  // logged off
    EXPECT_THAT(dump, Not(HasSubstr("scan7"))) << switchName;           // no failed entry
    // No failed-entry request reaches the server once the type request has failed.
    EXPECT_THAT(ServerLog(), Not(HasSubstr("message=3078"))) << switchName;
  }
}

// Level 260 is below 261, so the run must stop before sending logon message 6003.
TEST_F(ArchiveSessionTest, AnFTSFileBelowLevel261EndsWith9BeforeTheLogon) {
  StopRelay();
  StopServer();
  StartServer({"--level", "260"});
  StartRelay();
  const ChildRun run = Sorvenel({"-u", "alice", "-p", "secret", "-t", "doc.tag", "-f", "doc.fts"});
  EXPECT_EQ(run.status.code, 9);
  EXPECT_THAT(run.err, MatchesRegex("You have specified a FTS file, but server doesnt support "
                                    "FTS : [0-9]+\n"));
  EXPECT_THAT(ServerLog(), Not(HasSubstr("message=6003")));
}

// At level 264 the tool does not send type request 4020, yet the unknown type still ends the run
// with 13.
TEST_F(ArchiveSessionTest, BelowLevel265AnUnknownTypeIsNotAskedFor) {
  StopRelay();
  StopServer();
  StartServer({"--level", "264"});
  StartRelay();
  const ChildRun run = Sorvenel({"-u", "alice", "-p", "secret", "-t", "doc.tag", "-y", "NOPE"});
  EXPECT_EQ(run.status.code, 13);
  EXPECT_THAT(ServerLog(), Not(HasSubstr("message=4020")));
}

TEST_F(ArchiveSessionTest, AStoppedRelayOrServerEndsWith5) {
  // With only the server stopped, the relay answers, and serverPort_ still holds the stopped
  // server's port used in the expected text.
  StopServer();
  ChildRun run = Sorvenel({"-u", "alice", "-p", "secret", "-w"});
  EXPECT_EQ(run.status.code, 5);
  const std::string failure =
      "Unable to connect to 127.0.0.1 [" + std::to_string(serverPort_) + "]";
  EXPECT_EQ(run.out, "sorvenel: Cannot establish connection to ZaDizuziRuzezu\n" + failure);
  EXPECT_THAT(run.err, HasSubstr(failure + " : "));

  // With the relay gone as well, the tool's own HTTP request fails, so stderr carries the curl
  // error.
  StopRelay();
  run = Sorvenel({"-u", "alice", "-p", "secret", "-w"});
  EXPECT_EQ(run.status.code, 5);
  EXPECT_EQ(run.out, "sorvenel: Cannot establish connection to ZaDizuziRuzezu\n" + failure);
  EXPECT_THAT(run.err, HasSubstr("curl_easy_perform() failed: "));
}

TEST_F(ArchiveSessionTest, ALookupAtAnArchivePortFailsAndARelaySettingThatDoesNotFitToo) {
  // The archive port is no login service: the lookup fails, and the run
  // does not go on against the configured server.
  ChildRun run = Sorvenel({"-u", "alice", "-p", "secret", "-w", "-a", "Test:Read"});
  EXPECT_EQ(run.status.code, 5);
  EXPECT_THAT(run.err, HasSubstr("QvCSFindServer failed with "));
  EXPECT_EQ(run.out, "");

  run = Sorvenel({"-u", "alice", "-p", "secret", "-w", "-H", "http://" + std::string(1010, 'h')});
  EXPECT_EQ(run.status.code, 5);
  EXPECT_THAT(run.err, HasSubstr("does not fit the 1024-byte URL buffer"));
  EXPECT_EQ(run.out, "");
}

}  // namespace
