// The form variables of a request, read once from the query string or the
// POST body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

struct CgiInput;

// Separates the values of a field that was sent several times.
constexpr char kValueSeparator = '\x01';

// Limits of the form reader; input beyond them refuses the request.
constexpr std::size_t kMaxFormNameLength = 31;
constexpr std::size_t kMaxFormValueLength = 10239;
constexpr std::size_t kMaxContentLength = 1024 * 1024;

struct FormVar {
  std::string name;
  std::optional<std::string> value;
};

// Newest name first, every name at most once.
class FormVars {
 public:
  std::optional<std::string_view> getFormVar(std::string_view name) const;
  void setFormVar(std::string_view name, std::optional<std::string_view> value);
  void addFormVar(std::string_view name, std::string_view value);

  const std::vector<FormVar>& records() const { return records_; }

 private:
  FormVar* find(std::string_view name);
  std::vector<FormVar> records_;  // records_.front() is the head of the list
};

// Thrown when the form input breaks a limit or holds a NUL byte; the entry
// turns it into the error page.
struct FormInputError {
  std::string message;
};

// The input text of the request: the query string, or the POST body.
std::optional<std::string> readFormInput(const CgiInput& input);
// Scans `text` into `vars` (names undecoded, values URL-decoded).
void scanForm(std::string_view text, FormVars& vars);
// Both of the above.
void parseForm(const CgiInput& input, FormVars& vars);

// Splits a multi-valued field at the separator byte.
std::vector<std::string_view> splitValues(std::string_view value);

}  // namespace vantry
