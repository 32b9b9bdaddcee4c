/*
 * Copy and join helpers for C strings and std::string: a cut copy or a refused join is logged at
 * level 0 and an allocation failure at level 1, and each returns the destination or none instead
 * of throwing.
 */
#include "app/logging/strings.h"

#include <cstring>
#include <new>

#include "app/logging/log.h"

std::optional<std::string> DuplicateString(const char* text) {
  if (text == nullptr) return std::nullopt;
  try {
    return std::string(text);
  } catch (const std::bad_alloc&) {
    LogMessage(1, "Unable to allocate memory to copy string");
    return std::nullopt;
  }
}

char* CopyStringBounded(char* destination, const char* text, std::size_t capacity) {
  if (destination == nullptr || capacity == 0) return nullptr;
  if (text == nullptr) {
    destination[0] = '\0';
    return destination;
  }
  const std::size_t length = std::strlen(text);
  // At most capacity-1 bytes are kept so the terminator fits: capacity 4 and "hello" give "hel".
  const std::size_t kept = length < capacity ? length : capacity - 1;
  std::memmove(destination, text, kept);
  destination[kept] = '\0';
  if (length >= capacity) {
    LogMessage(0, "%s exceeds %d, truncating to >\n%s", text, static_cast<int>(capacity - 1),
               destination);
  }
  return destination;
}

char* JoinStrings(char* destination, const char* text, std::size_t capacity) {
  if (destination == nullptr || text == nullptr) return nullptr;
  const std::size_t have = std::strlen(destination);
  const std::size_t add = std::strlen(text);
  // Strictly below capacity leaves room for the terminator, which the add+1 bytes copy along.
  if (have + add < capacity) {
    std::memcpy(destination + have, text, add + 1);
  } else {
    LogMessage(0, "Tried to join %s and %s into a %d size string", destination, text,
               static_cast<int>(capacity - 1));
  }
  return destination;
}
