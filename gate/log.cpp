#include "gate/log.h"

#include <cstdio>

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

void DatabaseHealth::failed(std::string_view error) {
  if (!failing_.exchange(true)) {
    logLine("the database is not available, answering 503 until it is: " + std::string(error));
  }
}

void DatabaseHealth::succeeded() {
  if (failing_.load(std::memory_order_relaxed) && failing_.exchange(false)) {
    logLine("the database is available again");
  }
}

}  // namespace vantry::gate
