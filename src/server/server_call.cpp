/*
 * Reads a call's request bytes and builds and sends its answer. Readers first take bytes held in
 * `received` from `receivedPosition`, then receive only the rest straight from the socket through
 * QvCSReceiveExact, which waits with WaitReady before each recv. A short read puts what came back
 * in front of the held bytes. Answer items pile up in `call->answer` and leave only when
 * QvCSSendPending turns them into one ItemStream. All calls share callTimeoutMs.
 */
#include "server/server_call.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "platform/byte_order.h"
#include "protocol/item_stream.h"

// Defaults to 30000 ms, thirty seconds of silence.
int32_t callTimeoutMs = 30000;

namespace {

// Waits until the call's socket is ready for `events`. False on a timeout
// (errno ETIMEDOUT), a stop (ECANCELED) or a failed wait. Waits for bytes
// end at the call's deadline and at a stop; a wait to send, only after
// callTimeoutMs.
bool WaitReady(const QvCSCall* call, short events) {
  const bool reading = events == POLLIN;
  pollfd fds[2] = {{call->socket.get(), events, 0}, {call->stopFd, POLLIN, 0}};
  // With no stop descriptor, or when sending, only fds[0] is polled, so fds[1]'s revents is never
  // looked at.
  const nfds_t count = call->stopFd >= 0 && reading ? 2 : 1;
  const bool bounded = reading && call->deadline != std::chrono::steady_clock::time_point::max();
  for (;;) {
    int limitMs = callTimeoutMs;
    if (bounded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          call->deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      // The cast to milliseconds truncates, so 1 ms is added to cover the dropped fraction: 250.7
      // ms left gives a limit of 251. The limit is capped at callTimeoutMs: 45 s left with the
      // default gives 30000.
      limitMs = static_cast<int>(std::min<int64_t>(left.count() + 1, callTimeoutMs));
    }
    const int ready = ::poll(fds, count, limitMs);
    if (ready > 0) {
      if (count == 2 && fds[1].revents != 0) {
        errno = ECANCELED;
        return false;
      }
      return true;
    }
    if (ready == 0) {
      // A limit below callTimeoutMs came from the deadline, so the loop recomputes `left`, finds
      // it at or below 0 and reports ETIMEDOUT. A full callTimeoutMs of silence fails at once.
      if (bounded && limitMs < callTimeoutMs) continue;  // the deadline: checked above
      errno = ETIMEDOUT;
      return false;
    }
    // EINTR restarts the wait. `left` is recomputed on each pass, so restarts never stretch the
    // deadline; any other failure keeps poll's errno.
    if (errno != EINTR) return false;
  }
}

// Takes up to `count` held bytes into `out`; the number taken.
std::size_t TakeHeld(QvCSCall* call, uint8_t* out, std::size_t count) {
  const std::size_t taken = std::min(count, QvCSHeldBytes(call));
  if (taken == 0) return 0;
  std::memcpy(out, call->received.data() + call->receivedPosition, taken);
  call->receivedPosition += taken;
  // Once every held byte is used, the buffer is cleared and the position reset, so it does not
  // grow from request to request.
  if (call->receivedPosition == call->received.size()) QvCSDiscardReply(call);
  return taken;
}

// Reads exactly `count` bytes; on a short read what came is held again,
// in front of anything still held, so nothing of a failed read is consumed.
bool ReadExactly(QvCSCall* call, void* out, std::size_t count) {
  auto* bytes = static_cast<uint8_t*>(out);
  const std::size_t held = TakeHeld(call, bytes, count);
  if (held == count) return true;
  const std::size_t got = QvCSReceiveExact(call, bytes + held, count - held);
  if (got == count - held) return true;
  // Saved because the vector work below may change errno; it is restored before returning.
  const int error = errno;
  // Example: 8 bytes wanted, 3 held and 2 received. The 5 bytes become the held bytes again from
  // position 0, so the next read finds them first.
  std::vector<uint8_t> back(bytes, bytes + held + got);
  back.insert(back.end(),
              call->received.begin() + static_cast<std::ptrdiff_t>(call->receivedPosition),
              call->received.end());
  call->received = std::move(back);
  call->receivedPosition = 0;
  errno = error;
  return false;
}

// -1 for a null call, or when the vector cannot grow.
int32_t Append(QvCSCall* call, AnswerItem&& item) {
  if (call == nullptr) return -1;
  try {
    call->answer.push_back(std::move(item));
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace

std::size_t QvCSReceiveExact(QvCSCall* call, void* out, std::size_t count) {
  if (call == nullptr || !call->socket) {
    errno = EBADF;
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(out);
  std::size_t got = 0;
  // Each recv asks only for the bytes still missing, so bytes of a following request stay in the
  // socket.
  while (got < count) {
    if (!WaitReady(call, POLLIN)) break;
    const ssize_t n = ::recv(call->socket.get(), bytes + got, count - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      errno = 0;
      break;
    } else if (errno != EINTR && errno != EAGAIN) {
      break;
    }
  }
  return got;
}

int32_t QvCSReadInt(QvCSCall* call, int32_t* value) {
  if (call == nullptr || value == nullptr) return -1;
  uint8_t bytes[4];
  // The four bytes are least significant first. A failed read leaves *value untouched.
  if (!ReadExactly(call, bytes, sizeof bytes)) return -1;
  *value = static_cast<int32_t>(LoadLE32(bytes));
  return 0;
}

int32_t QvCSReadData(QvCSCall* call, void* out, int32_t count) {
  if (call == nullptr || out == nullptr || count < 0) return -1;
  // A count of 0 takes nothing and succeeds.
  return ReadExactly(call, out, static_cast<std::size_t>(count)) ? 0 : -1;
}

int32_t QvCSReadHeader(QvCSCall* call, QvCSHeader* header) {
  if (header == nullptr) return -1;
  // `header->first` is written even when reading the second value then fails.
  if (QvCSReadInt(call, &header->first) != 0) return -1;
  return QvCSReadInt(call, &header->second);
}

int32_t QvCSDiscardReply(QvCSCall* call) {
  if (call == nullptr) return -1;
  call->received.clear();
  call->receivedPosition = 0;
  return 0;
}

// Appended behind whatever is still held, so earlier held bytes are read first.
void QvCSHoldReceived(QvCSCall* call, const void* bytes, std::size_t count) {
  const auto* first = static_cast<const uint8_t*>(bytes);
  call->received.insert(call->received.end(), first, first + count);
}

std::size_t QvCSHeldBytes(const QvCSCall* call) {
  return call->received.size() - call->receivedPosition;
}

int32_t QvCSSendInt(QvCSCall* call, int32_t value) { return Append(call, {false, value, {}}); }

int32_t QvCSSendData(QvCSCall* call, const void* bytes, std::size_t count) {
  if (call == nullptr) return -1;
  if (bytes == nullptr) return 0;
  try {
    const auto* first = static_cast<const uint8_t*>(bytes);
    // The copy may throw bad_alloc, caught below; the vector is then moved into the item by the
    // overload below.
    return QvCSSendData(call, std::vector<uint8_t>(first, first + count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t QvCSSendData(QvCSCall* call, std::vector<uint8_t>&& block) {
  return Append(call, {true, 0, std::move(block)});
}

int32_t QvCSSendPending(QvCSCall* call) {
  if (call == nullptr) return -1;
  // The items are taken out first, so the answer ends up empty even when the socket is missing or
  // sending fails.
  const std::vector<AnswerItem> items = std::exchange(call->answer, {});
  if (!call->socket) return -1;
  qvcs::ItemStream stream;
  for (const AnswerItem& item : items) {
    if (item.isData) {
      stream.AddBytes(item.bytes.data(), item.bytes.size());
    } else {
      // The cast keeps the bit pattern: -1 goes as 0xFFFFFFFF.
      stream.AddInteger(static_cast<uint32_t>(item.value));
    }
  }
  for (;;) {
    switch (stream.SendSome(call->socket.get())) {
      case qvcs::ItemStream::Progress::kDone: return 0;
      case qvcs::ItemStream::Progress::kFailed: return -1;
      case qvcs::ItemStream::Progress::kAgain:
        // kAgain means the socket took no more for now. The wait for POLLOUT is bounded only by
        // callTimeoutMs, since WaitReady applies the deadline to reads alone.
        if (!WaitReady(call, POLLOUT)) return -1;
        break;
    }
  }
}
