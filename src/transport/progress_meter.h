// A progress meter for large request bodies, on a terminal only.
//
// While a body of more than kProgressMinimumBytes goes to the relay, and
// only when standard error is a terminal (never in pipes or log files), one
// line on standard error shows the bytes sent, the share of the body and
// the rate:
//
//   "\r  12.5 MiB of 200.0 MiB   6%   41.7 MiB/s"
//
// It is redrawn at most every kProgressRedrawMs and erased (blanked, the
// cursor back at the start of the line) when the exchange ends, so the
// lines that follow start clean.
#pragma once

#include <chrono>
#include <cstdint>

namespace qvcs {

inline constexpr int64_t kProgressMinimumBytes = int64_t{4} << 20;
inline constexpr int64_t kProgressRedrawMs = 200;

class ProgressMeter {
 public:
  // A meter for a body of `total` bytes; inactive for a small body or when
  // standard error is not a terminal.
  explicit ProgressMeter(int64_t total);
  ~ProgressMeter();  // erases the line when one was drawn
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  bool active() const { return active_; }

  // `sent` of the body's bytes have gone out.
  void Update(int64_t sent);

 private:
  void Draw(int64_t sent, std::chrono::steady_clock::time_point now);

  int64_t total_;
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace qvcs
