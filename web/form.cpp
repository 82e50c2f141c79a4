/*
 * Turns the request's input into form variables. parseForm lets readFormInput choose and fetch the
 * text, then scanForm cuts it into pairs, and storePair checks and decodes each before FormVars
 * keeps it. FormVars hands out views into its own deque of strings, whose elements keep their
 * address as it grows. A broken limit throws FormInputError midway, with the earlier pairs already
 * stored.
 */
#include "web/form.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "web/codecs.h"
#include "web/request.h"

namespace vantry {

std::optional<std::string_view> FormVars::getFormVar(std::string_view name) const {
  auto found = index_.find(name);
  if (found == index_.end()) return std::nullopt;
  // Makes the next addFormVar build a new string instead of appending to the one this view points
  // into.
  found->second.handedOut = true;
  return found->second.var->value;
}

FormVars::Slot& FormVars::slotFor(std::string_view name) {
  auto found = index_.find(name);
  if (found != index_.end()) return found->second;
  // The record comes first because the index key must view the record's own name, not the
  // caller's. Adding at a deque's ends leaves references to its elements valid, so the keys and
  // Slot::var hold.
  FormVar& var = records_.emplace_front(FormVar{std::string(name), std::nullopt});
  return index_.emplace(std::string_view(var.name), Slot{&var}).first->second;
}

std::string_view FormVars::store(std::string text) {
  return storage_.emplace_back(std::move(text));
}

// The old text stays in storage_, so views of it survive. A nullopt leaves the field present
// without a value, which addFormVar treats as a first value.
void FormVars::setFormVar(std::string_view name, std::optional<std::string_view> value) {
  Slot& slot = slotFor(name);
  slot.var->value =
      value ? std::optional<std::string_view>(store(std::string(*value))) : std::nullopt;
  // With no growing string, a later addFormVar joins into a new one.
  slot.growing = nullptr;
  slot.handedOut = false;
}

// A field sent again grows its value in place while nobody holds a view of
// it (the parse), so that reading a form stays linear; once handed out, a
// value is never changed again and the longer one is stored anew.
void FormVars::addFormVar(std::string_view name, std::string_view value) {
  Slot& slot = slotFor(name);
  FormVar& var = *slot.var;
  if (!var.value) {
    storage_.emplace_back(value);
    slot.growing = &storage_.back();
  } else if (slot.growing && !slot.handedOut) {
    *slot.growing += kValueSeparator;
    slot.growing->append(value);
  } else {
    std::string joined(*var.value);
    joined += kValueSeparator;
    joined.append(value);
    storage_.push_back(std::move(joined));
    slot.growing = &storage_.back();
  }
  slot.handedOut = false;
  // The view is taken again because appending may have moved the characters and has changed the
  // length: "a" then "b" gives "a\x01b".
  var.value = *slot.growing;
}

namespace {

// The decimal number at the start of CONTENT_LENGTH: leading blanks and a
// sign are accepted, digits end at the first non-digit, negative counts as 0.
std::size_t parseContentLength(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  std::size_t length = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    length = length * 10 + static_cast<std::size_t>(text[pos] - '0');
    // Tested after each digit, so length never exceeds 10485769 and cannot overflow. "1048577"
    // throws, while "-1048577" gives 0.
    if (length > kMaxContentLength) {
      if (negative) return 0;
      throw FormInputError{"Request body too large"};
    }
  }
  return negative ? 0 : length;
}

std::string readBody(int fd, std::size_t length) {
  std::string body(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::read(fd, body.data() + got, length - got);
    // A read may return fewer bytes than asked or be interrupted by a signal, so it is repeated.
    // End of input or another error ends the loop, and the body is cut to what arrived.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  body.resize(got);
  return body;
}

void checkField(const std::string& text, std::size_t limit, const char* what) {
  if (text.size() > limit) {
    throw FormInputError{std::string("Form field ") + what + " too long"};
  }
  if (text.find('\0') != std::string::npos) {
    throw FormInputError{std::string("Form field ") + what + " holds a NUL byte"};
  }
}

// The limits hold for the text as it arrives; the NUL test also covers what
// a percent code decodes to.
void storePair(FormVars& vars, std::string& name, std::string& value) {
  checkField(name, kMaxFormNameLength, "name");
  checkField(value, kMaxFormValueLength, "value");
  urlDecode(value);
  // Decoding never lengthens a text, so only a NUL, as from "%00", can fail here.
  checkField(value, kMaxFormValueLength, "value");
  vars.addFormVar(name, value);
}

}  // namespace

std::optional<std::string> readFormInput(const CgiInput& input) {
  std::optional<std::string> queryString = input.getEnv("QUERY_STRING");
  std::optional<std::string> method = input.getEnv("REQUEST_METHOD");
  if (method && *method == "POST") {
    std::optional<std::string> contentLength = input.getEnv("CONTENT_LENGTH");
    // A POST without a length yields no text, even if a query string is present, and parseForm
    // then leaves the variables untouched.
    if (!contentLength) return std::nullopt;
    return readBody(input.bodyFd, parseContentLength(*contentLength));
  }
  if (queryString && queryString->size() > kMaxContentLength) {
    throw FormInputError{"Query string too long"};
  }
  return queryString;
}

void scanForm(std::string_view text, FormVars& vars) {
  std::string name;
  std::string value;
  std::string* current = &name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // A backslash takes the next character literally: "a\&b=1" names the field "a&b". One at the
      // very end is dropped.
      if (i + 1 < text.size()) *current += text[++i];
    } else if (c == '=') {
      value.clear();
      current = &value;
    } else if (c == '&') {
      storePair(vars, name, value);
      name.clear();
      value.clear();
      current = &name;
    } else {
      *current += c;
    }
  }
  // The last pair has no "&" behind it. Empty text therefore still stores one field, with empty
  // name and value.
  storePair(vars, name, value);
}

void parseForm(const CgiInput& input, FormVars& vars) {
  if (std::optional<std::string> text = readFormInput(input)) scanForm(*text, vars);
}

// The views point into the caller's text, which must outlive them. Empty parts are kept:
// "a\x01\x01b" gives "a", "" and "b", and an empty value gives one empty part.
std::vector<std::string_view> splitValues(std::string_view value) {
  std::vector<std::string_view> values;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = value.find(kValueSeparator, start);
    values.push_back(value.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return values;
}

}  // namespace vantry

namespace vantry {

CgiInput CgiInput::fromProcess() {
  CgiInput input;
  input.getEnv = [](const char* name) -> std::optional<std::string> {
    // An unset variable stays distinct from an empty one, which readFormInput relies on for
    // CONTENT_LENGTH.
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
  };
  input.bodyFd = STDIN_FILENO;
  return input;
}

}  // namespace vantry
