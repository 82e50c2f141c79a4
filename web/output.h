// The response buffer and the writers that escape values for where they go.
//
// Only two kinds of text reach a page: fixed texts, known when the program
// is compiled, and run-time values wrapped in the writer of their context.
// Output has no operator<< for a run-time string, so writing a value without
// naming its context does not compile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry {

// A text known at compile time: a string literal, or a constexpr text. The
// constructor is consteval, so a value read at run time cannot become one.
class Fixed {
 public:
  consteval Fixed(const char* text) : text_(text) {}
  consteval Fixed(std::string_view text) : text_(text) {}
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// A value written as HTML text: & < > " are escaped.
struct Html {
  std::string_view value;
};
// An attribute value: written bare when it needs no quoting, otherwise in
// double quotes with its special characters escaped.
struct Attr {
  std::string_view value;
};
// A value written inside an attribute that the fixed text already quotes.
struct QuotedAttr {
  std::string_view value;
};
// A URL query component inside an attribute that the fixed text quotes:
// percent-encoded with urlEncode (which keeps the blank), then escaped.
struct UrlComponent {
  std::string_view value;
};
// Text written as it stands, for the rare reviewed case; `why` says at the
// place of use why it is safe.
struct Raw {
  std::string_view value;
  Fixed why;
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
inline UrlComponent urlComponent(std::string_view v) {
  return {v};
}
inline Raw raw(std::string_view v, Fixed why) {
  return {v, why};
}

std::string escapeHtml(std::string_view text);
bool needsNoQuoting(std::string_view value);

class Output {
 public:
  Output& operator<<(Fixed fixed) {
    buffer_.append(fixed.view());
    sendIfLarge();
    return *this;
  }
  Output& operator<<(long number);
  Output& operator<<(int number) { return *this << static_cast<long>(number); }
  Output& operator<<(unsigned number) { return *this << static_cast<long>(number); }
  Output& operator<<(Html v);
  Output& operator<<(Attr v);
  Output& operator<<(QuotedAttr v);
  Output& operator<<(UrlComponent v);
  Output& operator<<(Raw v) {
    buffer_.append(v.value);
    sendIfLarge();
    return *this;
  }

  // From now on, text goes out to `fd` in large pieces as it is written (a
  // page of many thousand rows need not be held whole); flush() sends the
  // rest. Without a sink the whole response stays in text().
  void streamTo(int fd) { sink_ = fd; }
  void flush();

  const std::string& text() const { return buffer_; }
  void clear() { buffer_.clear(); }

 private:
  void sendIfLarge() {
    if (sink_ >= 0 && buffer_.size() >= kPieceSize) flush();
  }

  static constexpr std::size_t kPieceSize = 64 * 1024;
  std::string buffer_;
  int sink_ = -1;
};

}  // namespace vantry
