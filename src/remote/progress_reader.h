// ProgressReader: passes a download's bytes on to where they go and reports
// progress now and then, so that the cache's lock is not taken for every
// buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"

namespace tarnwick::remote {

class ProgressReader {
 public:
  // Reported at most this often: when the percentage has moved by more
  // than this many points since the last report (about 50 per download).
  static constexpr int64_t kReportStep = 2;

  // sink takes every buffer that comes; length is the expected total (0 or
  // negative when unknown); onProgress(total, length, percentage) is the
  // report.
  ProgressReader(std::function<Result<void>(std::span<const char>)> sink, int64_t length,
                 std::function<void(int64_t, int64_t, double)> onProgress)
      : sink_(std::move(sink)), length_(length), onProgress_(std::move(onProgress)) {}

  // Passes bytes on to the sink, counts them, and reports when the
  // percentage total / length * 100 exceeds the last report by more than
  // kReportStep. With a length of 0 the percentage is infinite: one report,
  // on the first bytes. With a negative length none. The sink's error is
  // the answer (nothing is counted then).
  Result<void> Read(std::span<const char> bytes);

  int64_t Total() const { return total_; }

 private:
  std::function<Result<void>(std::span<const char>)> sink_;
  int64_t total_ = 0;     // bytes passed on so far
  const int64_t length_;  // the expected total
  int64_t reported_ = 0;  // total_ at the last report
  bool reportedOnce_ = false;
  std::function<void(int64_t, int64_t, double)> onProgress_;
};

}  // namespace tarnwick::remote
