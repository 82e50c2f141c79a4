// What an action's row in the audit log names, declared beside the action as
// the form fields that carry it. The frame writes the row; no action does.
#pragma once

#include <optional>
#include <string_view>

#include "access/management_request.h"
#include "client/audit.h"

namespace vantry {

namespace detail {
consteval bool namesPasswordField(std::string_view name) {
  for (std::size_t i = 0; i + 5 <= name.size(); ++i) {
    bool match = true;
    for (std::size_t j = 0; j < 5 && match; ++j) {
      char c = name[i + j];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      match = c == "PASSW"[j];
    }
    if (match) return true;
  }
  return false;
}
}  // namespace detail

// A form field whose value the audit log records. A field that carries a
// password can never be one: naming it does not compile.
class LoggedField {
 public:
  consteval LoggedField(const char* name) : name_(name) {
    if (detail::namesPasswordField(name_)) throw "a password never reaches the audit log";
  }
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

struct AuditNames {
  LoggedField user = "";
  LoggedField group = "";
  LoggedField area = "";
  LoggedField target = "";  // the namespace a namespace or privilege action works on
  // On an edit that may rename: the field with the name before. The field of
  // the object edited (the first of user, group, area, target declared) then
  // holds the name after.
  LoggedField formerName = "";
  LoggedField added = "";    // a multiple-choice field of names put on a list
  LoggedField removed = "";  // and one of names taken off
  // The password field: the row says only whether a new password was given,
  // which it was unless the field is empty or holds `keptPassword`.
  std::string_view password = "";
  std::string_view keptPassword = "";
  // The row holds the privilege level of `user` over `target` before the
  // action and after it.
  bool level = false;
};

// The row of an action: who, from where, in which namespace, what it names.
AuditRow auditRowOf(const ManagementRequest& rq, std::string_view code, const AuditNames& names);

// The level that `names.level` asks for, read in the action's transaction.
std::optional<long> auditedLevel(ManagementRequest& rq, const AuditNames& names);

// Writes the row of a refused action, in a transaction of its own (the
// action's has been rolled back). A failure to write it goes to the web
// server's error log: the page has been written already.
void recordRefusal(ManagementRequest& rq, std::string_view code, const AuditNames& names,
                   std::string_view reason);

}  // namespace vantry
