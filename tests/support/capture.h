// Captures what a piece of code writes on standard output and error.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

struct Captured {
  std::string out;
  std::string err;
};

template <typename Body>
Captured Capture(Body&& body) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  Captured c;
  c.err = testing::internal::GetCapturedStderr();
  c.out = testing::internal::GetCapturedStdout();
  return c;
}
