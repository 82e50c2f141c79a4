// The gate's log: one line at a time to standard error, which systemd or the
// web server keeps.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace vantry::gate {

// One line to standard error, prefixed with the program's name; control
// characters in it are shown as '?'.
void logLine(std::string_view text);

// A text fit for a header value or a log line: control characters become '?'.
std::string printable(std::string_view text);

// Where a class's lines go: the gate's log, unless a test listens.
using LogSink = std::function<void(std::string_view)>;

// Lines of one kind that a client can cause, at most `perMinute` a minute:
// the others are left out, and the next line that is written says how many.
class LineBudget {
 public:
  explicit LineBudget(unsigned perMinute, LogSink log = logLine)
      : perMinute_(perMinute), log_(std::move(log)) {}
  void log(std::string_view text, std::chrono::steady_clock::time_point now);

 private:
  const unsigned perMinute_;
  const LogSink log_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point minuteStart_{};
  unsigned written_ = 0;
  unsigned long leftOut_ = 0;
};

// Logs a database failure once per spell of failures, and its end.
class DatabaseHealth {
 public:
  void failed(std::string_view error);
  void succeeded();

 private:
  std::atomic<bool> failing_{false};
};

}  // namespace vantry::gate
