// The server side reading whatever a caller sends: session keys, message
// headers, payloads, requests one after another, until the bytes end.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "app/logging/settings.h"
#include "server/listener.h"
#include "server/server_call.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  callTimeoutMs = 1000;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // The caller's bytes, then its close: every read ends with them.
  std::thread caller([&] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
  });
  QvCSCall call;
  call.socket.Reset(pair[0]);
  QvCSHeader header;
  while (call.socket) {
    const int32_t read = QvCSNextRequest(&call, &header);
    if (!call.socket) break;
    if (read == kCallForOwner && header.second > 0 && header.second < (1 << 16)) {
      std::string payload(static_cast<std::size_t>(header.second), '\0');
      if (QvCSReadData(&call, payload.data(), header.second) != 0) break;
    }
    call.answer.clear();
  }
  caller.join();
  close(pair[1]);
  return 0;
}
