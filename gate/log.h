// The gate's log: one line at a time to standard error, which systemd or the
// web server keeps.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace vantry::gate {

// One line to standard error, prefixed with the program's name; control
// characters in it are shown as '?'.
void logLine(std::string_view text);

// A text fit for a header value or a log line: control characters become '?'.
std::string printable(std::string_view text);

// Logs a database failure once per spell of failures, and its end.
class DatabaseHealth {
 public:
  void failed(std::string_view error);
  void succeeded();

 private:
  std::atomic<bool> failing_{false};
};

}  // namespace vantry::gate
