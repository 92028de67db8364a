#include "gap_recorder.h"

#include <algorithm>
#include <cmath>

namespace bench {

void GapRecorder::Mark() {
  const Clock::time_point now = Clock::now();
  gaps_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
  last_ = now;
}

double GapRecorder::Max() const { return gaps_.empty() ? 0.0 : *std::max_element(gaps_.begin(), gaps_.end()); }

int64_t GapRecorder::MaxIndex() const {
  if (gaps_.empty()) return -1;
  return std::max_element(gaps_.begin(), gaps_.end()) - gaps_.begin();
}

double GapRecorder::Percentile(double fraction) const {
  if (gaps_.empty()) return 0.0;
  std::vector<double> sorted = gaps_;
  std::sort(sorted.begin(), sorted.end());
  // Nearest rank: the smallest gap that at least `fraction` of all gaps do not exceed.
  const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace bench
