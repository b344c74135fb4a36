/*
 * Drives Execute with fakes for the lifecycle and the event reporter and checks what comes out.
 * Each test builds a handler, passes RunHandler a fixed list of requests and compares the recorded
 * statuses, the calls to Start and Stop or the report lines. The requests are queued before
 * Execute begins on the calling thread, so each list has to contain a stop or shutdown request, or
 * Execute would not return.
 */
#include "service/service_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::service {
namespace {

class FakeLifecycle : public Lifecycle {
 public:
  int Start() override {
    ++starts;
    return port;
  }
  void Stop() override { ++stops; }
  int port = 0;
  int starts = 0;
  int stops = 0;
};

class RecordingReporter : public platform::EventReporter {
 public:
  void Info(uint32_t id, std::string_view text) override { Add("I", id, text); }
  void Warning(uint32_t id, std::string_view text) override { Add("W", id, text); }
  void Error(uint32_t id, std::string_view text) override { Add("E", id, text); }
  void Close() override {}
  // One entry per report, such as "I1 Service started": kind, event id and text in one string, so
  // that order and content compare at once.
  std::vector<std::string> lines;

 private:
  void Add(const char* kind, uint32_t id, std::string_view text) {
    lines.push_back(std::string(kind) + std::to_string(id) + " " + std::string(text));
  }
};

struct Reported {
  Status status;
  std::chrono::steady_clock::time_point at;
};

// Runs Execute on a thread, feeding it the given requests, and returns the
// statuses it reported.
std::vector<Reported> RunHandler(tarnwickService& handler,
                                 const std::vector<ControlRequest>& requests) {
  RequestQueue queue;
  std::vector<Reported> reported;
  std::mutex mu;
  // The time is taken as the status arrives, so that a test can measure the wait between two
  // reports.
  StatusSink sink = [&](const Status& s) {
    std::lock_guard lock(mu);
    reported.push_back({s, std::chrono::steady_clock::now()});
  };
  for (const auto& r : requests) queue.Push(r);
  auto result = handler.Execute({"Tarnwick"}, queue, sink);
  EXPECT_EQ(result, std::make_pair(false, 0u));
  return reported;
}

ControlRequest Request(Control control, Status current = {}) {
  return ControlRequest{static_cast<uint32_t>(control), 0, current};
}

// kStopPending is the last status Execute reports itself; nothing follows it once the system has
// stopped. Control 99 adds no status of its own.
TEST(ServiceHandlerTest, StatusesOfEachControl) {
  const Status running{State::kRunning, kAcceptAll};
  const Status paused{State::kPaused, kAcceptAll};
  const Status startPending{State::kStartPending, 0};
  const Status stopPending{State::kStopPending, 0};
  struct Case {
    const char* name;
    std::vector<ControlRequest> requests;
    std::vector<Status> want;
  } cases[] = {
      {"stop", {Request(Control::kStop)}, {startPending, running, stopPending}},
      {"shutdown", {Request(Control::kShutdown)}, {startPending, running, stopPending}},
      {"pause and continue",
       {Request(Control::kPause), Request(Control::kContinue), Request(Control::kStop)},
       {startPending, running, paused, running, stopPending}},
      {"stop while paused",
       {Request(Control::kPause), Request(Control::kStop)},
       {startPending, running, paused, stopPending}},
      {"unknown control keeps running",
       {ControlRequest{99, 0, {}}, Request(Control::kStop)},
       {startPending, running, stopPending}},
  };
  for (const auto& c : cases) {
    FakeLifecycle lifecycle;
    RecordingReporter reporter;
    tarnwickService handler(lifecycle, reporter, false);
    std::vector<Status> got;
    for (const auto& r : RunHandler(handler, c.requests)) got.push_back(r.status);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(lifecycle.starts, 1) << c.name;
    EXPECT_EQ(lifecycle.stops, 1) << c.name;
  }
}

TEST(ServiceHandlerTest, InterrogateReportsCurrentStatusTwice) {
  FakeLifecycle lifecycle;
  RecordingReporter reporter;
  tarnwickService handler(lifecycle, reporter, false);
  const Status current{State::kPaused, kAcceptAll};
  auto reported =
      RunHandler(handler, {Request(Control::kInterrogate, current), Request(Control::kStop)});
  // Five statuses: start pending and running at 0 and 1, the interrogated status at 2 and 3, stop
  // pending at 4. The handler was never paused, yet the request carries kPaused, so the answer
  // must come from the request and not from the handler's own state.
  ASSERT_EQ(reported.size(), 5u);
  EXPECT_EQ(reported[2].status, current);
  EXPECT_EQ(reported[3].status, current);
  EXPECT_GE(reported[3].at - reported[2].at, std::chrono::milliseconds(100));
}

// The banner with the port takes both a foreground run and a port other than 0, and comes before
// "Service started". Control 42 is reported as an error, but the stop after it is still handled.
TEST(ServiceHandlerTest, Reports) {
  struct Case {
    bool foreground;
    int port;
    std::vector<std::string> want;
  } cases[] = {
      {false, 1714, {"I1 Service started", "E1 Unexpected control request #42"}},
      {true, 0, {"I1 Service started", "E1 Unexpected control request #42"}},
      {true,
       1714,
       {"I1 -------------------------------", "I1 Server started on port [ 1714 ]",
        "I1 -------------------------------", "I1 Service started",
        "E1 Unexpected control request #42"}},
  };
  for (const auto& c : cases) {
    FakeLifecycle lifecycle;
    lifecycle.port = c.port;
    RecordingReporter reporter;
    tarnwickService handler(lifecycle, reporter, c.foreground);
    RunHandler(handler, {ControlRequest{42, 0, {}}, Request(Control::kStop)});
    EXPECT_EQ(reporter.lines, c.want) << c.foreground << " " << c.port;
  }
}

}  // namespace
}  // namespace tarnwick::service
