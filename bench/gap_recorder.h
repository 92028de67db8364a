// Times between successive calls of the HTTP client's wait hook: how long the
// window would go unserved while a download runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

class GapRecorder {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts a new gap; the first one runs from here to the first Mark().
  void Start() { last_ = Clock::now(); }
  // Ends the current gap and starts the next.
  void Mark();
  // Ends the current gap without starting one (after a request returns).
  void Stop() { Mark(); }

  int64_t Count() const { return static_cast<int64_t>(gaps_.size()); }
  // Milliseconds; 0 when nothing was recorded.
  double Max() const;
  // Which gap was the longest (0 is the first); -1 when nothing was recorded.
  int64_t MaxIndex() const;
  double Percentile(double fraction) const;

 private:
  Clock::time_point last_{};
  std::vector<double> gaps_;  // milliseconds
};

}  // namespace bench
