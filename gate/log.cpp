/*
 * Writes the gate's messages to standard error, limits how many lines of a kind go out per minute,
 * and reports a database outage once when it starts and once when it ends.
 */
#include "gate/log.h"

#include <cstdio>
#include <utility>

#include "client/ascii.h"

namespace vantry::gate {

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (isControlByte(c)) c = '?';
  }
  return out;
}

void logLine(std::string_view text) {
  std::string line = "vantry-gate: " + printable(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void LineBudget::log(std::string_view text, std::chrono::steady_clock::time_point now) {
  unsigned long leftOut = 0;
  {
    std::lock_guard lock(mutex_);
    if (written_ == 0 || now - minuteStart_ >= std::chrono::minutes(1)) {
      minuteStart_ = now;
      written_ = 0;
    }
    if (written_ >= perMinute_) {
      ++leftOut_;
      return;
    }
    ++written_;
    // Takes the count and resets it: with a budget of 10, 13 lines in one minute leave 3 out, and
    // the next line written reports them.
    leftOut = std::exchange(leftOut_, 0);
  }
  std::string line(text);
  if (leftOut > 0) {
    line += " (and " + std::to_string(leftOut) + " lines like it left out before this one)";
  }
  log_(line);
}

void DatabaseHealth::failed(std::string_view error) {
  // With exchange, only one of several failing threads sees the change and logs it.
  if (!failing_.exchange(true)) {
    logLine("the database is not available, answering 503 until it is: " + std::string(error));
  }
}

void DatabaseHealth::succeeded() {
  // The plain load spares the usual healthy case an atomic write.
  if (failing_.load(std::memory_order_relaxed) && failing_.exchange(false)) {
    logLine("the database is available again");
  }
}

}  // namespace vantry::gate
