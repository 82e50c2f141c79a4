/*
 * Answers a priority request with success without acting, and changes the working directory.
 */
#include "entry/platform.h"

#include <unistd.h>

#include <string>

namespace vantry {

unsigned DosSetPriority(unsigned, unsigned, int, unsigned) {
  return 0;
}

int changeWorkingDirectory(std::string_view path) {
  return ::chdir(std::string(path).c_str());
}

}  // namespace vantry
