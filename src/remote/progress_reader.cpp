#include "remote/progress_reader.h"

#include <limits>

namespace tarnwick::remote {

Result<void> ProgressReader::Read(std::span<const char> bytes) {
  if (bytes.empty()) return Ok();
  if (auto passed = sink_(bytes); !passed) return passed;
  total_ += static_cast<int64_t>(bytes.size());
  // Judged in whole bytes, so that rounding never makes two points out of
  // a little less: moved by more than kReportStep points means
  // (total - reported) * 100 > kReportStep * length.
  bool report = false;
  if (length_ > 0) {
    report = (total_ - reported_) * 100 > kReportStep * length_;
  } else if (length_ == 0) {
    report = !reportedOnce_;  // the share of an unknown size is infinite
  }
  if (report) {
    reported_ = total_;
    reportedOnce_ = true;
    const double percentage =
        length_ == 0 ? std::numeric_limits<double>::infinity()
                     : static_cast<double>(total_) / static_cast<double>(length_) * 100.0;
    if (onProgress_) onProgress_(total_, length_, percentage);
  }
  return Ok();
}

}  // namespace tarnwick::remote
