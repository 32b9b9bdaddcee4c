/*
 * Prepares signal handling for the services and prints their listening line.
 */
#include "platform/service_process.h"

#include <pthread.h>

#include <cstdio>

sigset_t BlockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stopSignals;
}

void PrintListening(const char* program, const std::string& address, int port) {
  // Any colon marks an IPv6 address, printed as "[::1]:8080".
  const bool v6 = address.find(':') != std::string::npos;
  std::printf("%s: listening on %s%s%s:%d\n", program, v6 ? "[" : "", address.c_str(),
              v6 ? "]" : "", port);
  std::fflush(stdout);
}
