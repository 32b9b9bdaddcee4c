/*
 * Tests the socket side of a QvCSCall against the other end of a Unix socket pair. The readers
 * take exactly the bytes asked for and fail on a silent or closing peer after callTimeoutMs. The
 * Send functions only queue items in call.answer until QvCSSendPending writes them as one
 * little-endian byte stream. Destroying a call closes its socket, and a readable stopFd cancels a
 * wait.
 */
#include "server/server_call.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "platform/byte_order.h"

namespace {

// A server call whose peer is the other end of a socket pair.
class CallSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // call_ owns this end; the tests read and write peer_ directly.
    call_.socket.Reset(pair[0]);
    peer_ = pair[1];
    saved_ = callTimeoutMs;
    callTimeoutMs = 100;
  }
  void TearDown() override {
    callTimeoutMs = saved_;
    if (peer_ >= 0) close(peer_);
  }
  void PeerSends(const std::string& bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string PeerReads(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = read(peer_, bytes.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  QvCSCall call_;
  int peer_ = -1;
  int32_t saved_ = 0;
};

TEST_F(CallSocketTest, ReadersReceiveExactlyTheMissingBytesAndLeaveTheRestInTheSocket) {
  // The integer 7 as four little-endian bytes, then six bytes, of which only three are read as
  // data.
  PeerSends(
      std::string("\x07\x00\x00\x00"
                  "abcXYZ",
                  10));
  int32_t value = 0;
  ASSERT_EQ(QvCSReadInt(&call_, &value), 0);
  EXPECT_EQ(value, 7);
  char three[3];
  ASSERT_EQ(QvCSReadData(&call_, three, 3), 0);
  EXPECT_EQ(std::string(three, 3), "abc");
  char rest[3];
  EXPECT_EQ(QvCSReceiveExact(&call_, rest, 3), 3u);  // still in the socket
  EXPECT_EQ(std::string(rest, 3), "XYZ");
}

TEST_F(CallSocketTest, AReadFailsWhenThePeerIsSilentOrCloses) {
  int32_t value = 0;
  EXPECT_EQ(QvCSReadInt(&call_, &value), -1);  // nothing within the timeout
  PeerSends("ab");
  close(peer_);
  peer_ = -1;
  EXPECT_EQ(QvCSReadInt(&call_, &value), -1);  // two bytes, then the end
  char two[2];
  ASSERT_EQ(QvCSReadData(&call_, two, 2), 0);  // what came stays readable
  EXPECT_EQ(std::string(two, 2), "ab");
}

TEST_F(CallSocketTest, ALargePayloadArrivesWhole) {
  const std::string payload(1 << 20, 'p');
  // The writer runs on its own thread because a 1 MiB write can block until QvCSReadData takes
  // bytes out.
  std::thread writer([&] { PeerSends(payload); });
  std::string read(payload.size(), '\0');
  EXPECT_EQ(QvCSReadData(&call_, read.data(), static_cast<int32_t>(read.size())), 0);
  writer.join();
  EXPECT_EQ(read, payload);
}

TEST_F(CallSocketTest, PendingItemsGoOutAsOneByteStreamAndAreCleared) {
  // 258 goes out as 02 01 00 00 and -1 as four ff bytes; the empty data item adds nothing, giving
  // 4 + 3 + 0 + 4 = 11 bytes.
  ASSERT_EQ(QvCSSendInt(&call_, 258), 0);
  ASSERT_EQ(QvCSSendData(&call_, "xyz", 3), 0);
  ASSERT_EQ(QvCSSendData(&call_, "", 0), 0);
  ASSERT_EQ(QvCSSendInt(&call_, -1), 0);
  ASSERT_EQ(QvCSSendPending(&call_), 0);
  EXPECT_TRUE(call_.answer.empty());
  EXPECT_EQ(PeerReads(11), std::string("\x02\x01\x00\x00xyz\xff\xff\xff\xff", 11));

  // A call whose peer has gone drops its answer.
  close(peer_);
  peer_ = -1;
  ASSERT_EQ(QvCSSendInt(&call_, 1), 0);
  // With the peer closed the write fails, and the queued answer is cleared anyway.
  EXPECT_EQ(QvCSSendPending(&call_), -1);
  EXPECT_TRUE(call_.answer.empty());
}

TEST_F(CallSocketTest, AReleasedCallClosesItsSocket) {
  // Moving the socket into a heap call and destroying that call must close the descriptor.
  auto call = std::make_unique<QvCSCall>();
  call->socket = std::move(call_.socket);
  call.reset();
  char byte;
  EXPECT_EQ(read(peer_, &byte, 1), 0);  // the peer sees the end
}

TEST_F(CallSocketTest, AStopEndsAWaitAtOnce) {
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  // The pipe's read end is the stop descriptor; the byte written below makes it readable before
  // the read starts.
  call_.stopFd = stop[0];
  // With a 30 s timeout, a prompt -1 can only come from the stop.
  callTimeoutMs = 30000;
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  int32_t value = 0;
  EXPECT_EQ(QvCSReadInt(&call_, &value), -1);
  EXPECT_EQ(errno, ECANCELED);
  close(stop[0]);
  close(stop[1]);
}

}  // namespace
