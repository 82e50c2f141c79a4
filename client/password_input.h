// Reading a password from standard input for the command-line programs.
#pragma once

#include <string>

namespace vantry {

// One line from standard input, without its line end. On a terminal
// (`terminal` true) `prompt` goes to standard error first and the typed
// characters are not echoed.
std::string readPasswordLine(const std::string& prompt, bool terminal);

}  // namespace vantry
