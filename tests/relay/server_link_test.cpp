// The relay's side of a server connection: servers that do not answer,
// break off, close, or cannot be reached, and the relay's stop.
#include "server_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "relay_fixture.h"
#include "support/bounded_wait.h"
#include "support/loopback_socket.h"

namespace qvcs::relay {

namespace {

// The one request every exchange in this file sends: three integers, which each scripted server
// takes in as a single 12-byte read.
const std::vector<Item> kRequest = {Int(1), Int(0), Int(0)};

// With a 100 ms reply timeout, a server that reads the request and then only waits gets the caller
// a 504. The relay must also drop that connection, and a later request in the same conversation
// must reach the server over a new one.
TEST(ServerLink, ServerThatNeverAnswersTimesOutAndItsConnectionIsClosed) {
  std::promise<void> closed;
  std::promise<void> secondGotRequest;
  std::atomic<int> connections{0};
  ScriptedServer server([&](PeerSide& side) {
    // Counts accepted connections so the script can tell the first one, which times out, from the
    // second, fresh one.
    const int number = ++connections;
    if (!side.Read(12)) return;
    if (number == 2) secondGotRequest.set_value();
    // Blocks until the relay closes its end; for the first connection, getting past this line
    // proves that the relay closed it.
    side.WaitForClose();
    if (number == 1) closed.set_value();
  });
  RelayConfig config = InProcessRelay::TestConfig();
  config.replyTimeout = std::chrono::milliseconds(100);
  InProcessRelay relay(config);

  const Answer first = Exchange(relay.port(), {.port = server.port()}, kRequest, "H");
  EXPECT_EQ(first.status, 504);
  EXPECT_EQ(first.rest, ErrorOf("server timed out"));
  auto relayClosed = closed.get_future();
  // If the relay keeps the timed-out connection open, the test fails here after kTestWaitLimit
  // instead of hanging.
  ASSERT_TRUE(ReadyWithin(relayClosed)) << "the relay never closed the timed-out connection";
  // The conversation goes on, on a fresh connection.
  const Answer second = Exchange(relay.port(), {.port = server.port()}, kRequest, "H", first.id);
  // Passing first.id keeps the same conversation; connection 1 is closed by now, so the request
  // can only arrive on connection 2.
  EXPECT_EQ(second.id, first.id);
  auto secondRequest = secondGotRequest.get_future();
  EXPECT_TRUE(ReadyWithin(secondRequest)) << "the second connection never got the request";
}

// One conversation blocks on a server that never replies while another completes normally; the
// blocked one ends only when the service stops, and it gets a 503.
TEST(ServerLink, StuckServerHoldsUpNoOtherConversationAndStopEndsIt) {
  std::promise<void> stuckGotRequest;
  ScriptedServer stuck([&](PeerSide& side) {
    if (!side.Read(12)) return;
    stuckGotRequest.set_value();
    side.WaitForClose();
  });
  ScriptedServer answering([](PeerSide& side) {
    if (side.Read(12)) side.Write(ReplyBytes().U32(2).U32(5).bytes);
    side.WaitForClose();
  });
  InProcessRelay relay;  // reply timeout 30 s: only the stop can end the stuck exchange

  // The stuck exchange runs on its own thread because it returns only after the Stop below.
  auto stuckAnswer = std::async(std::launch::async, [&] {
    return Exchange(relay.port(), {.port = stuck.port()}, kRequest, "H");
  });
  auto stuckRequest = stuckGotRequest.get_future();
  // Waiting until the stuck server has the request ensures the relay is really mid-exchange when
  // the second conversation starts, so a relay that served exchanges one at a time would fail the
  // next check.
  ASSERT_TRUE(ReadyWithin(stuckRequest)) << "the stuck server never got the request";
  const Answer other = Exchange(relay.port(), {.port = answering.port()}, kRequest, "H");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.rest, ResultOf({Int(2), Int(5)}));

  // The 30 s reply timeout is far off, so this Stop is what ends the stuck exchange and lets get()
  // below return.
  relay.service().Stop();
  const Answer ended = stuckAnswer.get();
  EXPECT_EQ(ended.status, 503);
  EXPECT_EQ(ended.rest, ErrorOf("relay stopping"));
}

// The first connection sends three whole values and two bytes of a fourth, then closes. The caller
// gets a 502 with the complete values 2, 0 and 7, and the partial bytes are dropped. The next
// request in the conversation gets a new connection, which answers in full.
TEST(ServerLink, ServerClosingMidReplyGivesTheValuesReadAndAFreshConnectionNext) {
  std::atomic<int> connections{0};
  ScriptedServer server([&](PeerSide& side) {
    const int number = ++connections;
    if (!side.Read(12)) return;
    if (number == 1) {
      // Returning ends the script, and with it the first connection, right after these bytes.
      side.Write(ReplyBytes().U32(2).U32(0).U32(7).Raw("xy").bytes);  // then closes
      return;
    }
    side.Write(ReplyBytes().U32(2).U32(0).U32(1).U32(9).bytes);
    side.WaitForClose();
  });
  InProcessRelay relay;

  const Answer broken = Exchange(relay.port(), {.port = server.port()}, kRequest, "H H");
  EXPECT_EQ(broken.status, 502);
  EXPECT_EQ(broken.rest, ResultOf({Int(2), Int(0), Int(7)}));
  // Same conversation id; the reply 2, 0, 1, 9 can only come from the second connection.
  const Answer next = Exchange(relay.port(), {.port = server.port()}, kRequest, "H H", broken.id);
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.id, broken.id);
  EXPECT_EQ(next.rest, ResultOf({Int(2), Int(0), Int(1), Int(9)}));
}

// The server puts its connection number in each reply. A second answer that carries 2 shows the
// relay opened a new connection instead of reusing the one that had surplus bytes.
TEST(ServerLink, ConnectionWithBytesBeyondTheReplyIsNotUsedAgain) {
  std::atomic<int> connections{0};
  ScriptedServer server([&](PeerSide& side) {
    const int number = ++connections;
    // One value more than the descriptor "H" accounts for.
    while (side.Read(12) && side.Write(ReplyBytes().U32(2).U32(number).U32(99).bytes)) {
    }
  });
  InProcessRelay relay;

  const Answer first = Exchange(relay.port(), {.port = server.port()}, kRequest, "H");
  EXPECT_EQ(first.rest, ResultOf({Int(2), Int(1)}));
  const Answer second = Exchange(relay.port(), {.port = server.port()}, kRequest, "H", first.id);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.rest, ResultOf({Int(2), Int(2)}));
}

// After its first reply the server shuts its write side. With a 1 s idle timeout, the relay's
// sweeps must notice this and close the connection, and connection 2 serves the next request.
TEST(ServerLink, ConnectionTheServerClosesIsClosedByTheRelayToo) {
  std::promise<void> relayClosed;
  std::atomic<int> connections{0};
  ScriptedServer server([&](PeerSide& side) {
    const int number = ++connections;
    if (!side.Read(12)) return;
    side.Write(ReplyBytes().U32(2).U32(number).bytes);
    if (number == 1) {
      // A half close: the relay sees end of stream, and the server can still see when the relay
      // closes its end.
      shutdown(side.fd(), SHUT_WR);
      side.WaitForClose();
      // Reached only after the relay has closed the connection.
      relayClosed.set_value();
      return;
    }
    side.WaitForClose();
  });
  RelayConfig config = InProcessRelay::TestConfig();
  config.idleTimeout = std::chrono::seconds(1);  // sweeps every 250 ms
  InProcessRelay relay(config);

  const Answer first = Exchange(relay.port(), {.port = server.port()}, kRequest, "H");
  EXPECT_EQ(first.rest, ResultOf({Int(2), Int(1)}));
  auto closedByRelay = relayClosed.get_future();
  ASSERT_TRUE(ReadyWithin(closedByRelay)) << "the relay never closed the connection";
  const Answer second = Exchange(relay.port(), {.port = server.port()}, kRequest, "H", first.id);
  EXPECT_EQ(second.rest, ResultOf({Int(2), Int(2)}));
}

// A link the server closed between two requests is noticed before it is
// used: the conversation's next request goes out on a fresh connection at
// once, not after a sweep or a failed write.
TEST(ServerLink, ALinkClosedBetweenRequestsIsReplacedBeforeTheNextOne) {
  std::promise<void> serverClosed;
  std::atomic<int> connections{0};
  ScriptedServer server([&](PeerSide& side) {
    const int number = ++connections;
    if (!side.Read(12)) return;
    side.Write(ReplyBytes().U32(2).U32(number).bytes);
    if (number == 1) {
      // Closes both directions right after the reply, so the relay is holding a dead link when the
      // next request comes.
      shutdown(side.fd(), SHUT_RDWR);
      serverClosed.set_value();
      return;
    }
    side.WaitForClose();
  });
  RelayConfig config = InProcessRelay::TestConfig();
  config.idleTimeout = std::chrono::minutes(10);  // no sweep in between
  InProcessRelay relay(config);

  const Answer first = Exchange(relay.port(), {.port = server.port()}, kRequest, "H");
  EXPECT_EQ(first.rest, ResultOf({Int(2), Int(1)}));
  auto closed = serverClosed.get_future();
  ASSERT_TRUE(ReadyWithin(closed)) << "the server never closed its side";
  // A 200 carrying 2 means the request went out on connection 2 without first failing on the dead
  // link.
  const Answer second = Exchange(relay.port(), {.port = server.port()}, kRequest, "H", first.id);
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.rest, ResultOf({Int(2), Int(2)}));
}

TEST(ServerLink, ServerThatCannotBeReachedIsABadGateway) {
  // A port that was free a moment ago and has no listener.
  int port = 0;
  // The socket stays bound during the exchange so that no other listener can take the port; it is
  // closed only once the answer is in.
  const int fd = BindLoopback(0, &port);
  ASSERT_GE(fd, 0);
  InProcessRelay relay;

  const Answer answer = Exchange(relay.port(), {.port = port}, kRequest, "H");
  close(fd);
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.rest, ErrorOf("server unreachable"));
}

// The request carries 32 MiB of data (32 << 20 bytes), so the relay's writes stall once the server
// stops reading. The relay must report the server's close as a 502 and not wait out its 30 s reply
// timeout.
TEST(ServerLink, ServerThatClosesWhileALargeRequestIsWrittenIsNoticedAtOnce) {
  ScriptedServer server([](PeerSide& side) {
    if (!side.Read(12)) return;
    // Nothing more is read or sent, as by a server going down: the relay's
    // writes can no longer progress, and only the close tells why.
    shutdown(side.fd(), SHUT_WR);
    // Keeps the socket open and unread until the relay hangs up (POLLRDHUP) or 60 s pass;
    // returning at once would close the socket outright.
    pollfd until{side.fd(), POLLRDHUP, 0};
    poll(&until, 1, 60 * 1000);
  });
  InProcessRelay relay;  // reply timeout 30 s: the close must be seen before it
  std::string header(8, '\0');
  const Answer answer = Exchange(relay.port(), {.port = server.port()},
                                 {Int(0), Data(header), Data(std::string(32 << 20, 'x'))}, "H");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.rest, ErrorOf("server closed the connection"));
}

// Takes every descriptor the process may still open, and gives them back
// (and the limit as it was) when it goes.
class DescriptorSqueeze {
 public:
  // The soft limit is lowered to at most 512 first, so the dup loop below stops after a bounded
  // number of descriptors.
  DescriptorSqueeze() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &low);
    // Duplicates standard error until dup fails, which leaves no free descriptor under the lowered
    // limit.
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) held_.push_back(fd);
  }
  // Restores the saved limit and closes every held descriptor, so later code can open sockets
  // again.
  ~DescriptorSqueeze() {
    setrlimit(RLIMIT_NOFILE, &saved_);
    for (const int fd : held_) close(fd);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// With no descriptor left, ServerLink::Open must return kNoDescriptors. Once the squeeze is gone,
// the same call returns kOk, and the outcome maps to HTTP 503 and its own text.
TEST(ServerLink, RunningOutOfDescriptorsIsItsOwnFailure) {
  int port = 0;
  const int listening = BindLoopback(8, &port);
  ASSERT_GE(listening, 0);
  ServerAddress address;
  // ServerAddress is filled by hand with the IPv4 loopback address and the listener's port, both
  // in network order.
  auto* in = reinterpret_cast<sockaddr_in*>(&address.storage);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in->sin_port = htons(static_cast<uint16_t>(port));
  address.length = sizeof(sockaddr_in);
  std::unique_ptr<ServerLink> link;
  {
    // The squeeze lasts only for this block, so the descriptors are free again before the second
    // Open.
    const DescriptorSqueeze squeeze;
    EXPECT_EQ(ServerLink::Open({address}, std::chrono::seconds(10), -1, &link),
              Outcome::kNoDescriptors);
  }
  EXPECT_EQ(ServerLink::Open({address}, std::chrono::seconds(10), -1, &link), Outcome::kOk);
  EXPECT_EQ(HttpStatusOf(Outcome::kNoDescriptors), 503);
  EXPECT_STREQ(OutcomeText(Outcome::kNoDescriptors), "out of descriptors");
  close(listening);
}

}  // namespace

}  // namespace qvcs::relay
