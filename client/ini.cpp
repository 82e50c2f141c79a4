/*
 * Looks up one key by reading the whole file into memory and scanning it line by line, with
 * nothing kept between calls. The scan works on views into the text and copies only the value it
 * returns.
 */
#include "client/ini.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vantry {
namespace {

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

IniValue findIniValue(std::string_view text, std::string_view section, std::string_view key) {
  // Empty until the first header, so keys above it are found by asking for section "".
  std::string_view currentSection;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // The last line may lack a newline; the rest then becomes empty and ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      currentSection = trim(line.substr(1, line.size() - 2));
      continue;
    }
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || currentSection != section) continue;
    // The first match wins. Only the first '=' splits the line, so "a = b=c" gives "b=c".
    if (trim(line.substr(0, equals)) == key) {
      return {IniLookup::Found, std::string(trim(line.substr(equals + 1)))};
    }
  }
  return {IniLookup::NoItem, {}};
}

// Plain reads: file streams would bring the locale machinery into a program
// that starts once per request.
IniValue readIniValue(const std::string& path, std::string_view section, std::string_view key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {IniLookup::NoFile, {}, errno};
  std::string content;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before any data came; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A folder among the reasons (EISDIR): not an empty file.
      int error = errno;
      ::close(fd);
      return {IniLookup::NoFile, {}, error};
    }
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return findIniValue(content, section, key);
}

}  // namespace vantry
