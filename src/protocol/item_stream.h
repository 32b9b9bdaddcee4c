// The byte stream of a run of items, written with scatter-gather I/O.
//
// A request reaches a server, and an answer reaches a client, as one byte
// stream: an integer item as its 4 bytes, least significant first, a data
// item as its bytes, in item order. An ItemStream lays the items out for
// sendmsg: the integers in a block of their own, the data items where they
// lie, never copied, so the bytes of a data item must stay in place until
// the stream is written. Used by the server side for its answers, by the
// relay for the requests it forwards, and by the reference server.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvcs {

class ItemStream {
 public:
  void AddInteger(uint32_t value);
  // Adds `count` bytes at `bytes` (none for an empty run: it adds nothing
  // to the stream).
  void AddBytes(const void* bytes, std::size_t count);

  // Bytes of the stream not yet written.
  std::size_t Remaining() const { return remaining_; }

  enum class Progress { kDone, kAgain, kFailed };

  // Writes as much of the rest as the socket `fd` takes without waiting
  // (never raising SIGPIPE): kDone when nothing is left, kAgain when more is
  // to be written once the socket is writable again, kFailed with errno set
  // when the socket refused the bytes.
  Progress SendSome(int fd);

  // The first `limit` bytes of the stream as one block.
  std::vector<uint8_t> Prefix(std::size_t limit) const;

 private:
  struct Piece {
    bool integer = false;
    uint32_t value = 0;
    const uint8_t* bytes = nullptr;
    std::size_t count = 0;
  };
  // Builds the vector of pieces for sendmsg, once, before the first write.
  void LayOut();

  std::vector<Piece> pieces_;
  std::vector<uint8_t> integers_;
  std::vector<iovec> vector_;
  std::size_t next_ = 0;  // the first piece of vector_ not wholly written
  std::size_t remaining_ = 0;
  bool laidOut_ = false;
};

}  // namespace qvcs
