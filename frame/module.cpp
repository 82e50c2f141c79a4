#include "frame/module.h"

#include <exception>
#include <new>

#include "access/auth.h"
#include "client/names.h"
#include "web/framing.h"
#include "web/origin.h"

namespace vantry {
namespace {

void refuseOutsideSuperUser(ManagementRequest& rq, const Module& module) {
  if (module.superUserOnly && rq.currentNamespace != kSuperUser) {
    deny(rq, "This function serves the namespace SuperUser only");
  }
}

// Actions change data: they come by POST, from a page of this site.
void refuseUnsafeSender(ManagementRequest& rq) {
  std::optional<std::string> method = rq.input.getEnv("REQUEST_METHOD");
  if (!method || *method != "POST") fail(rq, "Actions are accepted by POST only");
  refuseCrossSite(rq);
}

const ActionRow* findAction(const Module& module, std::string_view code) {
  for (const ActionRow& row : module.actions) {
    if (row.code.view() == code) return &row;
  }
  return nullptr;
}

const PageRow* findPage(const Module& module, std::string_view action) {
  for (const PageRow& row : module.pages) {
    if (row.action.view() == action) return &row;
  }
  return nullptr;
}

[[noreturn]] void showPage(ManagementRequest& rq, const PageRow& page) {
  page.show(rq);
  finish(page.status);
}

}  // namespace

Action::Action(ManagementRequest& rq, int privilege, const ActionRow& row)
    : rq(rq), row_(row), tx_(rq) {
  recheckPrivilege(rq, privilege);
  levelBefore_ = auditedLevel(rq, row.audit);
}

Output& Action::succeed() {
  if (!committed_) {
    AuditRow audit = auditRowOf(rq, row_.code.view(), row_.audit);
    audit.levelBefore = levelBefore_;
    audit.levelAfter = auditedLevel(rq, row_.audit);
    audit.outcome = kOutcomeOk;
    orErrorPage(rq, [&] { writeAuditRow(rq.db, audit); });
    tx_.commit();
    committed_ = true;
  }
  return rq.out;
}

namespace {

// Runs `steps` of an action's request; a refusal among them (of the rights,
// the sender, the action's own checks or the database) leaves the action's
// row in the audit log. A failed sign-in leaves none.
template <typename Steps>
void withRefusalsLogged(ManagementRequest& rq, const ActionRow& action, Steps steps) {
  auto record = [&](std::string_view reason) {
    if (rq.signedIn) recordRefusal(rq, action.code.view(), action.audit, reason);
  };
  try {
    steps();
  } catch (const EndRequest& end) {
    if (end.refusal) record(*end.refusal);
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    record(e.what());
    throw;
  }
}

void runAction(ManagementRequest& rq, int privilege, const ActionRow& row) {
  refuseUnsafeSender(rq);
  {
    Action action(rq, privilege, row);
    row.run(action);
    // An action that returns without succeed() changed nothing: the
    // transaction rolls back as it goes out of scope.
  }
  finish(0);
}

void enterModule(ManagementRequest& rq, const Module& module) {
  checkAuth(rq, module.privilege);
  refuseOutsideSuperUser(rq, module);
  printHeader(rq);
}

}  // namespace

void runModule(ManagementRequest& rq, const Module& module) {
  const ActionRow* actionRow = rq.pathArgs[1] ? findAction(module, *rq.pathArgs[1]) : nullptr;
  if (actionRow) {
    withRefusalsLogged(rq, *actionRow, [&] {
      enterModule(rq, module);
      runAction(rq, module.privilege, *actionRow);
    });
  }
  enterModule(rq, module);

  std::optional<std::string_view> action = rq.formVars.getFormVar("ACTION");
  if (!action) showPage(rq, module.listPage);
  if (const PageRow* page = findPage(module, *action)) showPage(rq, *page);
}

}  // namespace vantry
