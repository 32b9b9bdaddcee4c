// One TCP connection from the relay to a server.
//
// Every wait is bounded: connecting, handing bytes to a server that does
// not take them, and waiting for a reply's next bytes each give up after
// the timeout (kTimeout). Every wait also watches the relay's stop
// descriptor, which becomes readable when the relay shuts down (kStopping),
// so no exchange outlives a shutdown by more than a moment. A connection
// that failed in the middle of an exchange must not be used again: where
// its byte stream stands is unknown.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "allow_list.h"
#include "outcome.h"
#include "platform/unique_fd.h"
#include "protocol/item_stream.h"

namespace qvcs::relay {

class ServerLink {
 public:
  // Connects to the first of `addresses` that accepts. kOk with the link in
  // `out`; kTimeout when the time ran out; kUnreachable when every address
  // refused; kNoDescriptors when the relay has no descriptor for a socket;
  // kStopping.
  static Outcome Open(const std::vector<ServerAddress>& addresses,
                      std::chrono::milliseconds timeout, int stopFd,
                      std::unique_ptr<ServerLink>* out);

  // Writes the rest of the stream completely. kOk, kClosed (also as soon
  // as the server closes its end while bytes are left to write), kTimeout
  // or kStopping. After kClosed, what the server sent before it closed can
  // still be read.
  Outcome WriteAll(ItemStream& stream);

  // Reads exactly `count` bytes. kOk, kClosed (also when the server closed
  // before all of them came), kTimeout, kStopping, or kNoResources when no
  // read buffer can be had.
  Outcome ReadExact(uint8_t* out, std::size_t count);

  // Ends an exchange: releases the read buffer, so an idle link costs no
  // more than its socket. false when bytes beyond the reply had already
  // arrived: the link must not be used again.
  bool EndExchange();

  // True when the server has neither closed the connection nor sent bytes
  // no request asked for, so the next request may use it.
  bool IsQuiet();

  std::chrono::steady_clock::time_point lastUse;

 private:
  ServerLink(UniqueFd fd, std::chrono::milliseconds timeout, int stopFd);

  // Waits until the socket is ready for `events`. kOk, kTimeout, kStopping.
  Outcome Wait(short events);

  UniqueFd fd_;
  std::chrono::milliseconds timeout_;
  int stopFd_;
  std::unique_ptr<uint8_t[]> buffer_;  // during an exchange only
  std::size_t begin_ = 0;              // unread buffered bytes are [begin_, end_)
  std::size_t end_ = 0;
};

}  // namespace qvcs::relay
