// sorvenel with its allocations counted and one of them failing on demand,
// for the allocation-failure runs of the end-to-end tests.
//
//   SORVENEL_FAIL_ALLOCATION=N   the N-th allocation of the run fails:
//                                operator new throws std::bad_alloc and
//                                libcurl's allocator gives none
//   SORVENEL_ALLOCATION_COUNT=F  the number of allocations the run made is
//                                written to the file F when it exits
//
// Linked with the tool's own main, so the run is the tool's run.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/replaced_new_delete.h"

namespace {

std::atomic<std::uint64_t> allocations{0};
std::atomic<bool> counting{false};  // from the start of the run on
std::uint64_t failAt = 0;           // 0: none fails
const char* countFile = nullptr;

// Counts one allocation; false when it is the one to fail.
bool Granted() { return !counting || ++allocations != failAt; }

void* CountedMalloc(std::size_t size) { return Granted() ? std::malloc(size) : nullptr; }
void* CountedCalloc(std::size_t count, std::size_t size) {
  return Granted() ? std::calloc(count, size) : nullptr;
}
void* CountedRealloc(void* block, std::size_t size) {
  return Granted() ? std::realloc(block, size) : nullptr;
}
char* CountedStrdup(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  void* copy = CountedMalloc(size);
  return copy == nullptr ? nullptr : static_cast<char*>(std::memcpy(copy, text, size));
}

void* Allocate(std::size_t size) {
  void* block = CountedMalloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateOrNone(std::size_t size) noexcept { return CountedMalloc(size == 0 ? 1 : size); }

void WriteCount() {
  curl_global_cleanup();
  if (countFile == nullptr) return;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%llu\n",
                                   static_cast<unsigned long long>(allocations.load()));
  const int fd = ::open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (::write(fd, text, static_cast<std::size_t>(length)) != length) std::perror(countFile);
  ::close(fd);
}

// Runs before main: libcurl's allocations go through the counter too (the
// tool's own curl_global_init then only adds a reference). What the process
// allocates before this point is not the run's and is not counted.
__attribute__((constructor)) void StartCounting() {
  if (const char* n = std::getenv("SORVENEL_FAIL_ALLOCATION"))
    failAt = std::strtoull(n, nullptr, 10);
  countFile = std::getenv("SORVENEL_ALLOCATION_COUNT");
  curl_global_init_mem(CURL_GLOBAL_ALL, CountedMalloc, std::free, CountedRealloc, CountedStrdup,
                       CountedCalloc);
  std::atexit(WriteCount);
  counting = true;
}

}  // namespace

void* ReplacedNew(std::size_t size) { return Allocate(size); }
void* ReplacedNewOrNone(std::size_t size) noexcept { return AllocateOrNone(size); }
