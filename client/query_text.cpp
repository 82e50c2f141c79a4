/*
 * Builds a query text from a template and a list of values. formatQueryText walks the template and
 * hands each placeholder with its value to appendValue, which escapes text and writes numbers in
 * decimal. Nothing is kept between calls.
 */
#include "client/query_text.h"

#include <stdexcept>

namespace vantry {
namespace {

void appendValue(std::string& text, char conversion, const QueryValue& value) {
  const auto& v = value.get();
  if (conversion == 's' && std::holds_alternative<std::string_view>(v)) {
    text += escapeQueryText(std::get<std::string_view>(v));
  } else if (conversion == 'd' && std::holds_alternative<long>(v)) {
    text += std::to_string(std::get<long>(v));
  } else {
    throw std::logic_error("query value does not match its placeholder");
  }
}

}  // namespace

std::string escapeQueryText(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
      case '\\':
      case '\'':
      case '[':
      case ']':
      case '^':
      case '$':
        escaped += '\\';
        break;
      default:
        break;
    }
    escaped += c;
  }
  return escaped;
}

// Values are taken in order. A '%' not followed by 's' or 'd' is copied as it stands, so "%%s"
// gives a percent sign and then a value.
std::string formatQueryText(std::string_view format, QueryValues values) {
  std::string text;
  const QueryValue* next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 's' || format[i + 1] == 'd')) {
      if (next == values.end()) throw std::logic_error("query template lacks a value");
      appendValue(text, format[++i], *next++);
    } else {
      text += format[i];
    }
  }
  if (next != values.end()) throw std::logic_error("query template has too many values");
  return text;
}

}  // namespace vantry
