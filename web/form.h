// The form variables of a request, read once from the query string or the
// POST body.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  std::optional<std::string_view> value;  // into storage that lives as long as the FormVars
};

// Newest name first, every name at most once. Finding a name takes constant
// time, so reading a form is linear in its size; a value once handed out by
// getFormVar stays valid for the life of the list, whatever is set or added
// later.
class FormVars {
 public:
  std::optional<std::string_view> getFormVar(std::string_view name) const;
  void setFormVar(std::string_view name, std::optional<std::string_view> value);
  void addFormVar(std::string_view name, std::string_view value);

  const std::deque<FormVar>& records() const { return records_; }

 private:
  struct Slot {
    FormVar* var;
    std::string* growing = nullptr;  // the storage `var` points into while only the list sees it
    mutable bool handedOut = false;
  };
  Slot& slotFor(std::string_view name);
  std::string_view store(std::string text);

  std::deque<FormVar> records_;                       // records_.front() is the head of the list
  std::unordered_map<std::string_view, Slot> index_;  // keys view records_' names
  std::deque<std::string> storage_;                   // never moves nor changes a handed-out text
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
