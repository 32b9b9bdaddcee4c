// Bounded waits for tests: a test whose peer never does what it waits for
// fails with a message instead of hanging the suite.
#pragma once

#include <chrono>
#include <future>

// How long a test waits for something that normally happens at once.
inline constexpr std::chrono::seconds kTestWaitLimit{30};

// Whether `future` becomes ready within `limit`.
template <typename T>
bool ReadyWithin(std::future<T>& future, std::chrono::milliseconds limit = kTestWaitLimit) {
  return future.wait_for(limit) == std::future_status::ready;
}
