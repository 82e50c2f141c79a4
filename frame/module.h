// The module frame. A management module is declared as data: its privilege
// bit, whether it serves SuperUser only, its list page, its pages by ACTION
// value and its actions by code. The frame runs, for every module alike, the
// credential and privilege check, the SuperUser test, the header, and for an
// action the method check, the same-site check and the one transaction of
// the action. A module file holds its tables, pages and actions only.
#pragma once

#include <span>

#include "access/management_request.h"
#include "access/query.h"
#include "frame/audit.h"
#include "web/output.h"

namespace vantry {

struct ActionRow;

// What an action works with: the request, and the transaction that holds
// every statement the action sends. The module's privilege is checked again
// inside that transaction, so that it still holds when the action commits.
class Action {
 public:
  Action(ManagementRequest& rq, int privilege, const ActionRow& row);

  // Writes the action's row of the audit log and commits it with the
  // action's statements; what the action writes after this is its success
  // page. Until then every end of the request rolls back.
  Output& succeed();

  ManagementRequest& rq;

 private:
  const ActionRow& row_;
  bool committed_ = false;
  Transaction tx_;
  std::optional<long> levelBefore_;
};

// A page that the form field ACTION chooses. The page writes its body; the
// frame then ends the request with `status`.
struct PageRow {
  Fixed action;
  void (*show)(ManagementRequest&);
  int status;
};

// An action that the second PATH_INFO word chooses, with what its row in the
// audit log names.
struct ActionRow {
  Fixed code;
  void (*run)(Action&);
  AuditNames audit;
};

struct Module {
  int privilege;       // the mask the credential check asks for
  bool superUserOnly;  // serves in the namespace SuperUser only
  PageRow listPage;    // the page without ACTION (its `action` is not read)
  std::span<const PageRow> pages;
  std::span<const ActionRow> actions;
};

// The module entry: the checks, the header, the action that pathArgs[1]
// names, else the page that ACTION selects. An unknown ACTION writes nothing
// more and returns.
void runModule(ManagementRequest& rq, const Module& module);

}  // namespace vantry
