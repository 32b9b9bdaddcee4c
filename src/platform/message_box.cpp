/*
 * Prints an error as one flushed "title: text" line on standard error.
 */
#include "platform/message_box.h"

#include <cstdio>

void ShowErrorBox(const char* title, const char* text) {
  std::fprintf(stderr, "%s: %s\n", title, text);
  std::fflush(stderr);
}
