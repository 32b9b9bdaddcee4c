/*
 * Tests the QvCS listener end to end over loopback TCP. ListenerTest opens a listener on a free
 * port, with a key file of its own and a short call timeout, and Caller and CallerReads act as the
 * remote side. Accept or AcceptWait reads a caller's 4-byte key and 8-byte header. Messages 1 and
 * 8 are answered by the listener itself, which returns kCallHandled and queues an answer until
 * QvCSSendPending; message 42 comes back as kCallForOwner with its payload still unread. Framing
 * failures, repeated requests on one call, finishing a call and bind failures are covered too.
 */
#include "server/listener.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "app/logging/settings.h"
#include "platform/byte_order.h"
#include "server/server_call.h"
#include "server/server_key.h"
#include "support/capture.h"
#include "support/temp_dir.h"
#include "support/wire_bytes.h"

namespace {

using testing::MatchesRegex;

// A loopback listener on a free port, and callers that connect to it.
class ListenerTest : public ::testing::Test {
 protected:
  // Every logged line starts with the program name, and the expected texts below rely on it; the
  // key file in the temp dir makes keys start at 1 in each test.
  void SetUp() override {
    programName = "test";
    SetServerKeyFileName(dir_.File("keys"));
    savedTimeout_ = callTimeoutMs;
    callTimeoutMs = 2000;
    // Port 0 lets the system choose a free port, which QvCSListenerPort reads back.
    Capture([&] { listener_ = QvCSListen(0, 8, "127.0.0.1"); });
    ASSERT_TRUE(listener_);
  }
  // Puts back every global that SetUp or the tests change, so later tests start from the defaults.
  void TearDown() override {
    if (client_ >= 0) close(client_);
    callTimeoutMs = savedTimeout_;
    SetServerKeyFileName(std::nullopt);
    serverProtocolLevel = kDefaultServerProtocolLevel;
    ResetProcessSettings();
  }

  // Connects a caller that sends `bytes` (and closes its side when asked).
  void Caller(const std::string& bytes, bool closeAfter = false) {
    if (client_ >= 0) close(client_);
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(QvCSListenerPort(listener_.get())));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(client_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    if (closeAfter) shutdown(client_, SHUT_WR);
  }
  // Reads until count bytes have arrived or the stream ends or fails, so a short result shows the
  // call ended early.
  std::string CallerReads(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = recv(client_, bytes.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  TempDir dir_;
  std::unique_ptr<QvCSListener> listener_;
  int client_ = -1;
  int32_t savedTimeout_ = 0;
};

// Each connect (key 0, message 1, length 0) is answered with eight bytes: the protocol level and
// the next server key, which counts 1, 2 and then 3 across the calls.
TEST_F(ListenerTest, TheConnectIsAnsweredWithTheLevelAndTheNextServerKey) {
  for (uint32_t key = 1; key <= 2; ++key) {
    Caller(Int(0) + Int(1) + Int(0));
    QvCSCall call;
    QvCSHeader header;
    int32_t result = -1;
    const Captured c = Capture([&] { result = QvCSAccept(listener_.get(), &call, &header); });
    EXPECT_EQ(result, kCallHandled);
    EXPECT_THAT(c.out, MatchesRegex("test: Request from 127.0.0.1 \\[127.0.0.1\\] at "
                                    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\n"
                                    " -- MessageID: 1 \\(0x1\\), length 0\n\n"));
    EXPECT_STREQ(call.hostName, "127.0.0.1");
    ASSERT_EQ(QvCSSendPending(&call), 0);
    // Until the level is changed below, the level sent is 258.
    EXPECT_EQ(CallerReads(8), Int(258) + Int(static_cast<int32_t>(key)));
  }
  serverProtocolLevel = 274;
  Caller(Int(0) + Int(1) + Int(0));
  QvCSCall call;
  QvCSHeader header;
  Capture([&] { QvCSAcceptWait(listener_.get(), &call, &header, 5); });
  // Through AcceptWait the host is recorded as "<IPV6>", not as the dotted address that Accept
  // gave.
  EXPECT_STREQ(call.hostName, "<IPV6>");
  ASSERT_EQ(QvCSSendPending(&call), 0);
  EXPECT_EQ(CallerReads(8), Int(274) + Int(3));
}

TEST_F(ListenerTest, TheStatusMessageReadsItsValueAndAnswersTheNextKey) {
  // Message 8 with a 4-byte payload holding -5; the listener reads the payload itself, and the
  // answer's second integer is the next key, 1.
  Caller(Int(0) + Int(8) + Int(4) + Int(-5));
  QvCSCall call;
  QvCSHeader header;
  Capture([&] { EXPECT_EQ(QvCSAccept(listener_.get(), &call, &header), kCallHandled); });
  ASSERT_EQ(QvCSSendPending(&call), 0);
  EXPECT_EQ(CallerReads(8), Int(2) + Int(1));
}

TEST_F(ListenerTest, OtherMessagesAreHandedBackWithThePayloadLeftInTheSocket) {
  // Session key 77, message 42, length 5, then five payload bytes that Accept must leave in the
  // socket.
  Caller(Int(77) + Int(42) + Int(5) + "hello");
  QvCSCall call;
  QvCSHeader header;
  Capture([&] { EXPECT_EQ(QvCSAccept(listener_.get(), &call, &header), kCallForOwner); });
  EXPECT_EQ(header.first, 42);
  EXPECT_EQ(header.second, 5);
  EXPECT_EQ(call.sessionKey, 77u);
  char payload[5];
  EXPECT_EQ(QvCSReceiveExact(&call, payload, 5), 5u);
  EXPECT_EQ(std::string(payload, 5), "hello");
}

TEST_F(ListenerTest, NoCallerWithinTheWaitGivesMessage9) {
  QvCSCall call;
  QvCSHeader header;
  // With a wait of 0 and no caller queued, the call returns at once, reports kNoCallMessage and
  // leaves the call without a socket.
  EXPECT_EQ(QvCSAcceptWait(listener_.get(), &call, &header, 0), kCallForOwner);
  EXPECT_EQ(header.first, kNoCallMessage);
  EXPECT_EQ(call.socket.get(), -1);
}

TEST_F(ListenerTest, ACallerThatStopsInsideTheFramingIsReportedAndClosed) {
  // Cases where the caller keeps its side open now fail after 100 ms instead of 2 s.
  callTimeoutMs = 100;
  const struct {
    std::string bytes;
    bool closeAfter;
    const char* out;
  } cases[] = {
      {"", true, "test: Cannot get user id from client: SockErr 0\n\n"},
      {"", false, "test: Cannot get user id from client: SockErr 110\n\n"},
      {Int(0) + std::string("\x01\x00\x00", 3), true,
       "test: Cannot read message header: Got 3, SockErr 0\n\n"},
      {Int(0) + "\x01", false, "test: Cannot read message header: Got 1, SockErr 110\n\n"},
  };
  // Each case stops before all 12 framing bytes have arrived. With the caller's side shut, the
  // read sees end of stream (SockErr 0); left open, it waits out the timeout. "Got" counts the
  // header bytes read after the 4-byte key. Every case must log, return kCallHandled and close the
  // socket.
  for (const auto& c : cases) {
    Caller(c.bytes, c.closeAfter);
    QvCSCall call;
    QvCSHeader header;
    const Captured captured =
        Capture([&] { EXPECT_EQ(QvCSAccept(listener_.get(), &call, &header), kCallHandled); });
    EXPECT_EQ(captured.out, c.out) << c.bytes.size();
    EXPECT_EQ(call.socket.get(), -1);
  }
}

TEST_F(ListenerTest, ACallCarriesRequestAfterRequestUntilThePeerCloses) {
  // A connect, then a second request on the same connection: key 9, message 6004, length 9.
  Caller(Int(0) + Int(1) + Int(0) + Int(9) + Int(6004) + Int(9));
  QvCSCall call;
  QvCSHeader header;
  Capture([&] { EXPECT_EQ(QvCSAccept(listener_.get(), &call, &header), kCallHandled); });
  Capture([&] { EXPECT_EQ(QvCSNextRequest(&call, &header), kCallForOwner); });
  EXPECT_EQ(header.first, 6004);
  EXPECT_EQ(call.sessionKey, 9u);
  shutdown(client_, SHUT_WR);
  // Once the caller has shut its side, NextRequest ends the call without logging and closes the
  // socket.
  const Captured c = Capture([&] { EXPECT_EQ(QvCSNextRequest(&call, &header), kCallHandled); });
  EXPECT_EQ(c.out, "");  // the normal end of a call
  EXPECT_EQ(call.socket.get(), -1);
}

TEST_F(ListenerTest, AFinishedCallDeliversItsAnswerAndEnds) {
  // Message 4020 with a 300-byte payload that the owner never reads.
  Caller(Int(0) + Int(4020) + Int(300) + std::string(300, 'n'));
  QvCSCall call;
  QvCSHeader header;
  Capture([&] { EXPECT_EQ(QvCSAccept(listener_.get(), &call, &header), kCallForOwner); });
  ASSERT_EQ(QvCSSendInt(&call, 3), 0);
  ASSERT_EQ(QvCSSendInt(&call, 0), 0);
  ASSERT_EQ(QvCSSendPending(&call), 0);
  QvCSFinishCall(&call);  // the payload was never read
  EXPECT_EQ(call.socket.get(), -1);
  // The queued answer, 3 then 0, still reaches the caller, and end of stream follows it.
  EXPECT_EQ(CallerReads(8), Int(3) + Int(0));
  char byte;
  EXPECT_EQ(recv(client_, &byte, 1, 0), 0);
}

TEST_F(ListenerTest, AListenerOnAnAddressInUseIsRefused) {
  std::unique_ptr<QvCSListener> second;
  const Captured c =
      Capture([&] { second = QvCSListen(QvCSListenerPort(listener_.get()), 8, "127.0.0.1"); });
  EXPECT_FALSE(second);
  EXPECT_THAT(c.out, testing::HasSubstr("test: Bind to 127.0.0.1 failed: SockErr 98\n"));
  // An address that cannot be parsed gives no listener.
  EXPECT_FALSE(QvCSListen(0, 8, "not an address"));
}

}  // namespace
