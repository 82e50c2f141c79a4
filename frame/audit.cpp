/*
 * Builds an action's audit row from the request and the form fields the action declared, and
 * writes the row of a refusal. auditRowOf first copies the declared fields and then lets
 * noteRename rearrange them, so that order matters. A field with an empty name counts as not
 * declared.
 */
#include "frame/audit.h"

#include <cstdio>
#include <string>
#include <utility>

#include "frame/pieces.h"

namespace vantry {
namespace {

// A field that is not declared and one the form did not send both give an empty string.
std::string fieldValue(const ManagementRequest& rq, LoggedField name) {
  if (name.name().empty()) return {};
  return std::string(field(rq, name.name()).value_or(""));
}

std::vector<std::string> fieldNames(const ManagementRequest& rq, LoggedField name) {
  std::vector<std::string> names;
  if (name.name().empty()) return names;
  for (std::string_view chosen : chosenNames(field(rq, name.name()).value_or(""))) {
    names.emplace_back(chosen);
  }
  return names;
}

// The object of an edit: its name before goes to its column, the name after
// to new_name when it differs.
void noteRename(const ManagementRequest& rq, const AuditNames& names, AuditRow& row) {
  if (names.formerName.name().empty()) return;
  std::optional<std::string_view> former = field(rq, names.formerName.name());
  if (!former) return;
  const std::pair<LoggedField, std::string*> objects[] = {{names.user, &row.user},
                                                          {names.group, &row.group},
                                                          {names.area, &row.area},
                                                          {names.target, &row.target}};
  for (const auto& [declared, object] : objects) {
    if (declared.name().empty()) continue;
    // With "ann" as the former name and "bob" in the user field, the row gets user "ann" and
    // newName "bob". If both are "ann", newName stays empty.
    if (*object != *former) row.newName = std::move(*object);
    *object = *former;
    return;
  }
}

bool passwordGiven(const ManagementRequest& rq, const AuditNames& names) {
  if (names.password.empty()) return false;
  std::optional<std::string_view> password = field(rq, names.password);
  // The value is only compared; the row receives the yes or no, not the password.
  return password && !password->empty() && *password != names.keptPassword;
}

}  // namespace

AuditRow auditRowOf(const ManagementRequest& rq, std::string_view code, const AuditNames& names) {
  AuditRow row;
  row.at = auditTimeNow();
  row.actor = rq.currentUser;
  row.address = rq.input.getEnv("REMOTE_ADDR").value_or("");
  row.ns = rq.currentNamespace;
  row.action = code;
  row.user = fieldValue(rq, names.user);
  row.group = fieldValue(rq, names.group);
  row.area = fieldValue(rq, names.area);
  row.target = fieldValue(rq, names.target);
  noteRename(rq, names, row);
  row.added = fieldNames(rq, names.added);
  row.removed = fieldNames(rq, names.removed);
  row.passwordSet = passwordGiven(rq, names);
  return row;
}

std::optional<long> auditedLevel(ManagementRequest& rq, const AuditNames& names) {
  if (!names.level) return std::nullopt;
  std::optional<std::string_view> user = field(rq, names.user.name());
  std::optional<std::string_view> target = field(rq, names.target.name());
  // No level is read unless the form sent both names.
  if (!user || !target) return std::nullopt;
  return readPrivilegeLevel(rq.db, *target, *user);
}

void recordRefusal(ManagementRequest& rq, std::string_view code, const AuditNames& names,
                   std::string_view reason) {
  AuditRow row = auditRowOf(rq, code, names);
  row.outcome = kOutcomeRefused;
  row.reason = reason;
  try {
    writeAuditRow(rq.db, row);
  } catch (const DatabaseError& e) {
    // A database error ends here, so that failing to log does not replace the refusal already
    // shown.
    std::fprintf(stderr, "vantry: cannot write the audit log: %s\n", e.what());
  }
}

}  // namespace vantry
