/*
 * Backs the replaced global operator new with one atomic limit: FailNextAllocation arms it, and
 * the first allocation at least that large disarms it and throws, while AllocationFailed disarms
 * it by hand. Every other request goes to malloc, a zero-byte one as one byte.
 */
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "allocation_failure.h"
#include "support/replaced_new_delete.h"

namespace {

constexpr std::size_t kDisarmed = SIZE_MAX;
std::atomic<std::size_t> failAtLeast{kDisarmed};

void* Allocate(std::size_t size) {
  std::size_t limit = failAtLeast.load();
  // The compare-exchange lets only one caller take an armed limit, so concurrent allocations
  // cannot both fail; a caller that loses the race allocates normally.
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

// Finding the limit already at kDisarmed means an allocation consumed it, so true reports that the
// failure happened.
bool AllocationFailed() { return failAtLeast.exchange(kDisarmed) == kDisarmed; }

void* ReplacedNew(std::size_t size) { return Allocate(size); }
void* ReplacedNewOrNone(std::size_t size) noexcept { return AllocateOrNone(size); }
