/*
 * Escapes run-time values for their place in the page and collects them in one buffer. The writers
 * append to buffer_ and then call sendIfLarge, which flushes once a sink is set and 64 KiB have
 * gathered.
 */
#include "web/output.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "web/codecs.h"

namespace vantry {

namespace {

std::string_view entityFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    default:
      // An empty view means that the character is written as it stands.
      return {};
  }
}

// Appends `text` with & < > " escaped; runs without them go in one piece.
void appendEscaped(std::string& out, std::string_view text) {
  // start marks the first character not yet copied. For "a<b", i = 1 appends "a" and "&lt;" and
  // sets start to 2; the last append adds "b".
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity = entityFor(text[i]);
    if (entity.empty()) continue;
    out.append(text.substr(start, i - start));
    out.append(entity);
    start = i + 1;
  }
  out.append(text.substr(start));
}

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  appendEscaped(escaped, text);
  return escaped;
}

bool needsNoQuoting(std::string_view value) {
  // Written bare, an empty value would leave the attribute without one.
  if (value.empty()) return false;
  // unsigned char, because isalnum is undefined for negative values other than EOF.
  for (unsigned char c : value) {
    if (std::isalnum(c)) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case '/':
      case '@':
      case '*':
      case '%':
      case '?':
      case '=':
      case ':':
      case '#':
      case '+':
      case ',':
      case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Output& Output::operator<<(long number) {
  buffer_ += std::to_string(number);
  sendIfLarge();
  return *this;
}

Output& Output::operator<<(Html v) {
  appendEscaped(buffer_, v.value);
  sendIfLarge();
  return *this;
}

Output& Output::operator<<(Attr v) {
  if (needsNoQuoting(v.value)) {
    buffer_.append(v.value);
  } else {
    buffer_ += '"';
    appendEscaped(buffer_, v.value);
    buffer_ += '"';
  }
  sendIfLarge();
  return *this;
}

Output& Output::operator<<(QuotedAttr v) {
  // The surrounding quotes must be double ones, as a single quote is not escaped.
  appendEscaped(buffer_, v.value);
  sendIfLarge();
  return *this;
}

Output& Output::operator<<(UrlComponent v) {
  appendEscaped(buffer_, urlEncode(v.value));
  sendIfLarge();
  return *this;
}

void Output::flush() {
  if (sink_ < 0) return;
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t n = ::write(sink_, buffer_.data() + done, buffer_.size() - done);
    // Interrupted before any byte was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the reader has gone: nothing more can reach it
    done += static_cast<std::size_t>(n);
  }
  // Also reached after a failed write: the unsent rest is dropped, so the buffer does not keep
  // growing.
  buffer_.clear();
}

}  // namespace vantry
