// What the long-running services (the relay, the archive server) share
// about their process.
#pragma once

#include <signal.h>

#include <string>

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread
// it starts later, for one thread to take them with sigwait or
// sigtimedwait; ignores SIGPIPE, so a peer that goes away cannot kill the
// process. Call it before starting any thread. Gives the set to wait for.
sigset_t BlockStopSignals();

// Prints "<program>: listening on <address>:<port>" on standard output and
// flushes it (an IPv6 address in brackets): scripts and tests read the
// port from this line.
void PrintListening(const char* program, const std::string& address, int port);
