#include "server/server_key.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/byte_order.h"
#include "platform/file.h"

namespace {

struct ServerKeyState {
  std::mutex lock;
  std::optional<std::string> fileName;
  uint32_t counter = 0;  // 0: not read from the file yet
};

ServerKeyState& State() {
  static ServerKeyState state;
  return state;
}

}  // namespace

void SetServerKeyFileName(std::optional<std::string> name) {
  ServerKeyState& s = State();
  const std::lock_guard guard(s.lock);
  s.fileName = std::move(name);
  s.counter = 0;
}

uint32_t NextServerKey() {
  ServerKeyState& s = State();
  const std::lock_guard guard(s.lock);
  if (!s.fileName) return 0;
  if (s.counter == 0) {
    if (UniqueFile in = OpenFile(s.fileName->c_str(), "rb")) {
      uint8_t bytes[4];
      if (std::fread(bytes, 1, sizeof bytes, in.get()) != sizeof bytes) return 0;
      s.counter = LoadLE32(bytes);
    }
  }
  // The new value goes to a file of its own that then replaces the counter
  // file whole: a write that fails half-way leaves the old file as it was,
  // never a short one from which every later key would be 0.
  // The counter is the server's own: created for its owner alone.
  const std::string fresh = *s.fileName + ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  UniqueFile out(fd >= 0 ? ::fdopen(fd, "wb") : nullptr);
  if (!out) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  ++s.counter;
  if (s.counter == 0) ++s.counter;
  uint8_t bytes[4];
  StoreLE32(bytes, s.counter);
  const bool written = std::fwrite(bytes, 1, sizeof bytes, out.get()) == sizeof bytes;
  const bool closed = std::fclose(out.release()) == 0;
  if (!written || !closed || std::rename(fresh.c_str(), s.fileName->c_str()) != 0) {
    std::remove(fresh.c_str());
    s.counter = 0;
  }
  return s.counter;
}
