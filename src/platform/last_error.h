// The operating system's last error code.
//
// Messages that end in an error code (" : %d", "WinErr %d", "SockErr %d")
// quote the C library's errno: on this platform it carries both the file and
// the socket errors.
#pragma once

#include <cerrno>
#include <cstdint>

inline int32_t LastErrorCode() { return errno; }
