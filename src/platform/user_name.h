// The name of the account the process runs as.
//
// GetUserNameA gives the effective user's login name from the user
// database (getpwuid_r), as the system call of the same name gives the
// current account's name: into the caller's buffer, terminated, with
// `*size` the buffer's capacity on the way in and the bytes written (the
// terminator included) on the way out.
#pragma once

#include <cstdint>

// True when the name and its terminator fit `*size` bytes. False with errno
// ERANGE and `*size` set to the bytes needed when the buffer is too small;
// false with errno set (ENOENT when the user has no entry) when the name
// cannot be read; false with EINVAL for a buffer or size of none.
bool GetUserNameA(char* buffer, uint32_t* size);
