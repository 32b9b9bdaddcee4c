// The global operators new and delete of a test program whose allocations
// a test controls. Included by exactly one source file of the program,
// which defines the two functions below: operator new gives what
// ReplacedNew gives (throwing std::bad_alloc is its way to fail), the
// nothrow forms what ReplacedNewOrNone gives; delete frees with free().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* ReplacedNew(std::size_t size);
void* ReplacedNewOrNone(std::size_t size) noexcept;

void* operator new(std::size_t size) { return ReplacedNew(size); }
void* operator new[](std::size_t size) { return ReplacedNew(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ReplacedNewOrNone(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ReplacedNewOrNone(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
