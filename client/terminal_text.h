// Stored values made safe to print on an operator's terminal: a name or text
// that holds control bytes (a line feed, ESC) is shown with those bytes as
// \xNN, so that it can neither start a line of its own nor act on the
// terminal. `vantry-setup log` and `vantry-gate explain` print through it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry {

struct Utf8Sequence {
  std::size_t length;  // 0: no valid UTF-8 sequence starts here
  unsigned long code;
};

// The UTF-8 sequence at `at` of `text`.
Utf8Sequence utf8Sequence(std::string_view text, std::size_t at);

// Appends `prefix` and the two lower-case hexadecimal digits of `byte`.
void appendHexByte(std::string& text, std::string_view prefix, unsigned char byte);

// The value's bytes made safe for a terminal: a control or invalid byte as
// \xNN, a backslash and a double quote preceded by a backslash. `plain` tells
// whether the value can stand unquoted among the words of a line.
std::string terminalSafe(std::string_view value, bool& plain);

// A value in a line for a person: as it is when that cannot mislead,
// otherwise in double quotes; nothing stored can act on the terminal.
std::string shown(std::string_view value);

// A sentence (a reason, a note), or a value printed between quotes of the
// line's own: escaped as terminalSafe does, never quoted.
std::string shownSentence(std::string_view value);

}  // namespace vantry
