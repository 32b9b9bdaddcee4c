#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "allocation_failure.h"

namespace {

constexpr std::size_t kDisarmed = SIZE_MAX;
std::atomic<std::size_t> failAtLeast{kDisarmed};

void* Allocate(std::size_t size) {
  std::size_t limit = failAtLeast.load();
  if (size >= limit && failAtLeast.compare_exchange_strong(limit, kDisarmed)) {
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateOrNone(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void FailNextAllocation(std::size_t atLeast) { failAtLeast = atLeast; }

bool AllocationFailed() { return failAtLeast.exchange(kDisarmed) == kDisarmed; }

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNone(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNone(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
