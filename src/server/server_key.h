// Server keys: a counter kept in a file, handed out one by one.
//
// Each connect (and status) answer carries the next key. The counter lives
// in a file of 4 bytes, little-endian, so keys go on counting up across
// calls and across restarts of the server, and 0 is never handed out. The
// file is replaced whole on every key (written as "<name>.new", then
// renamed over it), so a failed write never leaves it short. The file's
// name is a library-wide setting; with none set every key is 0. Safe to
// call from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Names the counter file (none: no keys) and forgets the cached counter, so
// the next key is read from the file again.
void SetServerKeyFileName(std::optional<std::string> name);

// The next key. 0 without a file name, for a file shorter than 4 bytes, or
// when the new file cannot be written or put in place (the file then stays
// as it was, and the counter is read from it again next time).
uint32_t NextServerKey();
