// Millisecond tick counter, high-resolution stopwatch and sleeping: the time sources the layers use
// for their delays and timeouts.
#pragma once

#include <chrono>
#include <cstdint>

namespace brannick::platform {

// Milliseconds of the monotonic clock, truncated to 32 bits. Callers subtract two ticks as unsigned
// values, so the wrap-around every 49 days does not disturb a measured interval.
std::uint32_t TickCountMs();

// Blocks the calling thread; zero or negative returns at once.
void SleepMs(std::int64_t ms);

// Measures elapsed time with the high-resolution monotonic clock.
class TStopwatch {
 public:
  TStopwatch() : FStart(std::chrono::steady_clock::now()) {}
  void Restart() { FStart = std::chrono::steady_clock::now(); }
  // Whole milliseconds since construction or the last Restart, truncated.
  std::int64_t ElapsedMs() const;

 private:
  std::chrono::steady_clock::time_point FStart;
};

}  // namespace brannick::platform
