// The few operating-system services the entry calls at start-up.
#pragma once

#include <string_view>

namespace vantry {

// Priority class of a foreground server.
constexpr unsigned kPriorityClassForegroundServer = 4;
constexpr unsigned kPriorityScopeProcessTree = 1;

// Sets the scheduling priority of the process. There is nothing to raise on
// this platform: the call reports success (0); a non-zero code is an error.
unsigned DosSetPriority(unsigned scope, unsigned priorityClass, int delta, unsigned id);

// Makes `path` the working directory; the result is for the caller to ignore.
int changeWorkingDirectory(std::string_view path);

}  // namespace vantry
