// Query texts of the engine-neutral dialect, filled from a template whose
// placeholders are %s (a text literal's content, escaped here) and %d (an
// integer). The one formatter of the program and of the setup command.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace vantry {

// A value for one placeholder of a query template: text for %s (escaped with
// escapeQueryText, the template puts the apostrophes around it) or a number
// for %d.
class QueryValue {
 public:
  QueryValue(std::string_view text) : value_(text) {}
  QueryValue(const std::string& text) : value_(std::string_view(text)) {}
  QueryValue(const char* text) : value_(std::string_view(text)) {}
  QueryValue(long number) : value_(number) {}
  QueryValue(int number) : value_(static_cast<long>(number)) {}

  const std::variant<std::string_view, long>& get() const { return value_; }

 private:
  std::variant<std::string_view, long> value_;
};

using QueryValues = std::initializer_list<QueryValue>;

// Puts a backslash before every backslash, apostrophe, "[", "]", "^" and "$".
std::string escapeQueryText(std::string_view text);

// The query text of `format` with its placeholders filled; no length limit.
// A value that does not match its placeholder, or a count that differs,
// throws std::logic_error: that is a fault of the template, not of the input.
std::string formatQueryText(std::string_view format, QueryValues values);

}  // namespace vantry
