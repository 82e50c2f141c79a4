/*
 * Reads one password line, holding terminal echo off through a scope object whose destructor puts
 * the saved settings back.
 */
#include "client/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace vantry {
namespace {

class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also discards input typed but not yet read.
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~EchoOff() {
    // If tcgetattr failed, saved_ holds only zeros and must not be applied.
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

std::string readPasswordLine(const std::string& prompt, bool terminal) {
  std::string line;
  if (terminal) {
    std::cerr << prompt << std::flush;
    EchoOff quiet;
    std::getline(std::cin, line);
    std::cerr << "\n";
  } else {
    std::getline(std::cin, line);
  }
  // getline drops only the "\n", so "abc\r\n" arrives as "abc\r"; at end of input the line is
  // empty.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace vantry
