// The response buffer and the writers that escape values for where they go.
#pragma once

#include <string>
#include <string_view>

namespace vantry {

// Marks a value written as HTML text: & < > " are escaped.
struct Html {
  std::string_view value;
};
// Marks an attribute value: written bare when it needs no quoting, otherwise
// in double quotes with its special characters escaped.
struct Attr {
  std::string_view value;
};
// Marks a value written inside an attribute that the fixed text already quotes.
struct QuotedAttr {
  std::string_view value;
};

inline Html html(std::string_view v) {
  return {v};
}
inline Attr attr(std::string_view v) {
  return {v};
}
inline QuotedAttr quotedAttr(std::string_view v) {
  return {v};
}

std::string escapeHtml(std::string_view text);
bool needsNoQuoting(std::string_view value);

class Output {
 public:
  // Fixed page texts are written as they stand.
  Output& operator<<(std::string_view fixed) {
    buffer_.append(fixed);
    return *this;
  }
  Output& operator<<(const char* fixed) { return *this << std::string_view(fixed); }
  Output& operator<<(const std::string& fixed) { return *this << std::string_view(fixed); }
  Output& operator<<(long number);
  Output& operator<<(int number) { return *this << static_cast<long>(number); }
  Output& operator<<(Html v);
  Output& operator<<(Attr v);
  Output& operator<<(QuotedAttr v);

  const std::string& text() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  std::string buffer_;
};

}  // namespace vantry
