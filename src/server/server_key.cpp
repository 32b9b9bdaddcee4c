#include "server/server_key.h"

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
  UniqueFile out = OpenFile(s.fileName->c_str(), "wb");
  if (!out) return 0;
  ++s.counter;
  if (s.counter == 0) ++s.counter;
  uint8_t bytes[4];
  StoreLE32(bytes, s.counter);
  if (std::fwrite(bytes, 1, sizeof bytes, out.get()) != sizeof bytes) s.counter = 0;
  if (std::fclose(out.release()) != 0) s.counter = 0;
  return s.counter;
}
