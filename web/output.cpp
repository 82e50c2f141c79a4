#include "web/output.h"

#include <cctype>

#include "web/codecs.h"

namespace vantry {

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

bool needsNoQuoting(std::string_view value) {
  if (value.empty()) return false;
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
  return *this;
}

Output& Output::operator<<(Html v) {
  buffer_ += escapeHtml(v.value);
  return *this;
}

Output& Output::operator<<(Attr v) {
  if (needsNoQuoting(v.value)) {
    buffer_.append(v.value);
  } else {
    buffer_ += '"';
    buffer_ += escapeHtml(v.value);
    buffer_ += '"';
  }
  return *this;
}

Output& Output::operator<<(QuotedAttr v) {
  buffer_ += escapeHtml(v.value);
  return *this;
}

Output& Output::operator<<(UrlComponent v) {
  buffer_ += escapeHtml(urlEncode(v.value));
  return *this;
}

}  // namespace vantry
