// A trace line for descriptor leaks on the server side.
//
// With the environment variable QVCSTRACEFILES set, each call reports the
// next free file descriptor, learnt by opening the file the variable names
// (the current directory when it is empty) and closing it again:
// "DbgTraceFiles: next fd=%d" or "DbgTraceFiles: cannot open file: %d"
// (errno), followed by ", sock=%d" when `socket` is 0 or more. A number that
// keeps rising from call to call shows descriptors being leaked.
#pragma once

void DbgTraceFiles(const void* address, int socket);
