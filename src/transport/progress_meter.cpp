/*
 * Draws a single, overwritten progress line on standard error while a large body is sent. The
 * constructor decides once whether the meter is active. Update does nothing when the meter is
 * inactive, and after the first draw it skips any call that comes within kProgressRedrawMs of the
 * last draw. Draw writes the line and records the time. The destructor blanks the line only if one
 * was drawn.
 */
#include "transport/progress_meter.h"

#include <unistd.h>

#include <cstdio>

namespace qvcs {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
// Wide enough to blank the longest line drawn.
constexpr char kBlank[] = "\r                                                            \r";

void Write(const char* text, std::size_t length) {
  // The line is written straight to the descriptor, outside stdio's buffering, and the count
  // written is discarded.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, length);
}

}  // namespace

ProgressMeter::ProgressMeter(int64_t total)
    : total_(total),
      active_(total > kProgressMinimumBytes && ::isatty(STDERR_FILENO) == 1),
      started_(std::chrono::steady_clock::now()),
      lastDraw_(started_) {}

ProgressMeter::~ProgressMeter() {
  if (drawn_) Write(kBlank, sizeof kBlank - 1);
}

void ProgressMeter::Update(int64_t sent) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call always draws, since drawn_ is still false.
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(kProgressRedrawMs)) return;
  Draw(sent, now);
}

void ProgressMeter::Draw(int64_t sent, std::chrono::steady_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const double rate = seconds > 0 ? static_cast<double>(sent) / kMiB / seconds : 0.0;
  // Integer division truncates: 13107200 sent of 209715200 bytes gives 6, not 6.25.
  const int percent = total_ > 0 ? static_cast<int>(sent * 100 / total_) : 0;
  char line[96];
  const int length = std::snprintf(line, sizeof line, "\r%8.1f MiB of %.1f MiB %4d%% %8.1f MiB/s",
                                   static_cast<double>(sent) / kMiB,
                                   static_cast<double>(total_) / kMiB, percent, rate);
  if (length > 0) Write(line, static_cast<std::size_t>(length));
  drawn_ = true;
  lastDraw_ = now;
}

}  // namespace qvcs
