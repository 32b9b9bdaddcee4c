/*
 * Checks that DbgTraceFiles logs nothing unless QVCSTRACEFILES is set. Set but empty, it logs the
 * next free descriptor and the socket given; naming a file that cannot be opened, it logs the
 * open's errno.
 */
#include "server/trace_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/logging/settings.h"
#include "support/capture.h"

namespace {

TEST(DbgTraceFiles, ReportsTheNextFreeDescriptorOnlyWhenAsked) {
  programName = "test";
  unsetenv("QVCSTRACEFILES");
  EXPECT_EQ(Capture([] { DbgTraceFiles(nullptr, 5); }).out, "");
  setenv("QVCSTRACEFILES", "", 1);
  EXPECT_THAT(Capture([] { DbgTraceFiles(nullptr, 5); }).out,
              testing::MatchesRegex("test: DbgTraceFiles: next fd=[0-9]+, sock=5\n\n"));
  setenv("QVCSTRACEFILES", "/no/such/file", 1);
  EXPECT_EQ(Capture([] { DbgTraceFiles(nullptr, -1); }).out,
            "test: DbgTraceFiles: cannot open file: 2\n\n");
  unsetenv("QVCSTRACEFILES");
  // Undoes the programName set above, so later tests see the default settings.
  ResetProcessSettings();
}

}  // namespace
