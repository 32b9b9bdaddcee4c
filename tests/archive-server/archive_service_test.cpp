// The archive server as its callers see it: requests over loopback sockets
// to a server running in the test process.
#include "archive_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/scramble.h"
#include "protocol/wire.h"
#include "service_fixture.h"

namespace qvcs::archive_server {

namespace {

// Walks one connection through a level query, a logon, three type lookups, a failed entry and two
// logoffs. The session key is the little-endian word at bytes 8 to 12 of the 12-byte logon reply,
// and it must be nonzero before the later requests use it.
TEST_F(ArchiveServiceTest, ASessionFromConnectToLogoffOverOneConnection) {
  Start([](ServerConfig& c) { c.level = 274; });
  Caller caller(port_);
  ASSERT_TRUE(caller.connected());
  caller.Send(Request(0, 1, 0));
  // The test expects the configured level, 274, back in the first four bytes of the reply to
  // message 1.
  EXPECT_EQ(caller.Read(8).substr(0, 4), Int(274));

  caller.Send(LogonRequest(0, "alice", "secret"));
  const std::string logon = caller.Read(12);
  ASSERT_EQ(logon.size(), 12u);
  EXPECT_EQ(logon.substr(0, 8), Int(0) + Int(2));
  const uint32_t key = LoadLE32(reinterpret_cast<const uint8_t*>(logon.data()) + 8);
  EXPECT_NE(key, 0u);

  caller.Send(Request(key, kBLOBTypeMessage, 8, Text("Invoice")));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(2) + Int(300));
  caller.Send(Request(key, kBLOBTypeMessage, 4, Text("pdf")));
  EXPECT_EQ(caller.Read(16), Int(2) + Int(0) + Int(2) + Int(8));
  // The reply to an unknown type carries a length word before the text, so the read is 16 bytes
  // plus the text length, and both the length and the text are compared.
  const std::string text = kUnknownTypeText;
  caller.Send(Request(key, kBLOBTypeMessage, 5, Text("nope")));
  EXPECT_EQ(caller.Read(16 + text.size()),
            Int(2) + Int(0) + Int(4) + Int(static_cast<int64_t>(text.size())) + text);

  caller.Send(Request(key, kFailedEntryMessage, 6, Text("scan7") + Int(4) + Text("why")));
  EXPECT_EQ(caller.Read(8), Int(2) + Int(0));

  // A logoff sends 0 as its request key and the session key in the length field; the second logoff
  // of the same key gets a different reply, which shows that the first one removed the session.
  caller.Send(Request(0, kLogoffMessage, key));
  EXPECT_EQ(caller.Read(8), Int(2) + Int(0));
  caller.Send(Request(0, kLogoffMessage, key));
  EXPECT_EQ(caller.Read(8), Int(4) + Int(-1));  // no such session any more
}

TEST_F(ArchiveServiceTest, SessionsBelongToTheirKeyNotToAConnection) {
  Start();
  const uint32_t key = LogOn();
  {
    Caller later(port_);
    later.Send(Request(key, kBLOBTypeMessage, 4, Text("TIF")));
    EXPECT_EQ(later.Read(16), Int(2) + Int(0) + Int(2) + Int(2));
    later.Send(Request(key, kLogoffMessage, key));
    EXPECT_EQ(later.Read(8), Int(2) + Int(0));
  }
  Caller after(port_);
  after.Send(Request(key, kBLOBTypeMessage, 4, Text("TIF")));
  EXPECT_EQ(after.Read(8), Int(3) + Int(0));  // not logged on
  EXPECT_TRUE(after.Closed());
}

TEST_F(ArchiveServiceTest, WrongPasswordsUnknownUsersAndSIDsGetNoSession) {
  Start();
  const std::vector<std::string> requests = {
      LogonRequest(0, "alice", "Secret"),
      LogonRequest(0, "alice", "secret!"),
      LogonRequest(0, "mallory", "secret"),
      LogonRequest(0, "alice", ""),
      Request(0, kSIDLogonMessage, 7, Text("S-1-5-")),
  };
  // Each refused logon gets a new connection, so one refusal cannot change how the next request is
  // treated; every one expects the same 12-byte reply, whose last word is 0.
  for (const std::string& request : requests) {
    Caller caller(port_);
    caller.Send(request);
    EXPECT_EQ(caller.Read(12), Int(1) + Int(4) + Int(0));
  }
  // A longer SID than the refused "S-1-5-" gets a session; the test checks only that the key word
  // is nonzero.
  Caller caller(port_);
  caller.Send(Request(0, kSIDLogonMessage, 11, Text("S-1-5-21-9")));
  const std::string reply = caller.Read(12);
  EXPECT_EQ(reply.substr(0, 8), Int(0) + Int(2));
  EXPECT_NE(reply.substr(8), Int(0));
}

TEST_F(ArchiveServiceTest, RequestsBeyondTheLevelAreRefusedAndTheConnectionClosed) {
  // The last level without the BLOB type request, and without the failed
  // entry.
  const struct {
    int32_t level;
    bool typeRequest;
  } cases[] = {
      {264, true},
      {271, false},
  };
  // TearDown ends the previous server before Start runs again for the next case. At each level,
  // the request that first appears just above it gets the refusal reply, and then the connection
  // is closed.
  for (const auto& c : cases) {
    TearDown();
    Start([&](ServerConfig& config) { config.level = c.level; });
    const uint32_t key = LogOn();
    Caller caller(port_);
    caller.Send(c.typeRequest
                    ? Request(key, kBLOBTypeMessage, 4, Text("XYZ"))
                    : Request(key, kFailedEntryMessage, 2, Text("s") + Int(2) + Text("r")));
    EXPECT_EQ(caller.Read(8), Int(3) + Int(0)) << c.level;
    EXPECT_TRUE(caller.Closed());
  }
}

TEST_F(ArchiveServiceTest, HostileCallersAreCutOffAndTheServerGoesOn) {
  Start();
  const uint32_t key = LogOn();
  const std::vector<std::string> hostile = {
      "",                                                         // nothing at all
      Int(0) + std::string("\xb3\x17", 2),                        // a partial header
      Request(0, kLogonMessage, 0x7fffffff, "al"),                // a huge length
      Request(0, kLogonMessage, -5),                              // a negative one
      Request(0, kLogonMessage, 6, Text("alice")),                // no password field
      Request(key, kBLOBTypeMessage, 0x40000000),                 // huge type name
      Request(key, kFailedEntryMessage, 2, Text("s") + Int(-1)),  // bad reason length
      Request(key, kFailedEntryMessage, 2, Text("s") + Int(0x7fffffff) + "r"),
      Request(key, 9999, 0),    // a message not served
      std::string(64, '\xff'),  // garbage
  };
  // Each hostile entry goes over its own connection, which must end up closed; the caller
  // afterwards proves that the server still answers.
  for (const std::string& bytes : hostile) {
    Caller caller(port_);
    // The empty entry is not sent, so that case covers a connection that connects and sends
    // nothing.
    if (!bytes.empty()) caller.Send(bytes);
    EXPECT_TRUE(caller.Closed()) << bytes.size();
  }
  Caller fine(port_);
  fine.Send(Request(0, 1, 0));
  EXPECT_EQ(fine.Read(8).size(), 8u);
}

// Each switch set is keyed by message number: a dropped request gets no bytes, a shortened one
// gets only its first word and then a close, and a refused one gets the refusal reply.
TEST_F(ArchiveServiceTest, SwitchesDropOrCutAnswers) {
  Start([](ServerConfig& c) {
    c.switches.drop.insert(kBLOBTypeMessage);
    c.switches.shortly.insert(kSIDLogonMessage);
    c.switches.refuse.insert(kLogoffMessage);
  });
  const uint32_t key = LogOn();
  Caller dropped(port_);
  dropped.Send(Request(key, kBLOBTypeMessage, 4, Text("XYZ")));
  EXPECT_EQ(dropped.Read(8), "");
  Caller cut(port_);
  cut.Send(Request(0, kSIDLogonMessage, 11, Text("S-1-5-21-9")));
  EXPECT_EQ(cut.Read(12), Int(0));
  EXPECT_TRUE(cut.Closed());
  Caller refused(port_);
  refused.Send(Request(key, kLogoffMessage, key));
  EXPECT_EQ(refused.Read(12), Int(3) + Int(0));
}

TEST_F(ArchiveServiceTest, AStopEndsConnectionsThatAreStillOpen) {
  Start([](ServerConfig& c) { c.callTimeout = std::chrono::seconds(60); });
  Caller idle(port_);
  idle.Send(Request(0, 1, 0));
  EXPECT_EQ(idle.Read(8).size(), 8u);
  server_->Stop();
  // Joining the server thread waits until the serve loop has returned, so the check below sees the
  // state after the stop and not during it.
  thread_.join();
  EXPECT_TRUE(idle.Closed());
}

}  // namespace

}  // namespace qvcs::archive_server
