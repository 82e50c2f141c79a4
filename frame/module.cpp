#include "frame/module.h"

#include "access/auth.h"
#include "web/framing.h"
#include "web/origin.h"

namespace vantry {
namespace {

constexpr std::string_view kSuperUser = "SuperUser";

void refuseOutsideSuperUser(Request& rq, const Module& module) {
  if (module.superUserOnly && rq.currentNamespace != kSuperUser) {
    deny(rq, "This function serves the namespace SuperUser only");
  }
}

// Actions change data: they come by POST, from a page of this site.
void refuseUnsafeSender(Request& rq) {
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

[[noreturn]] void showPage(Request& rq, const PageRow& page) {
  page.show(rq);
  finish(page.status);
}

}  // namespace

Action::Action(Request& rq, int privilege) : rq(rq), tx_(rq) {
  recheckPrivilege(rq, privilege);
}

Output& Action::succeed() {
  if (!committed_) {
    tx_.commit();
    committed_ = true;
  }
  return rq.out;
}

void runModuleAction(Request& rq, const Module& module) {
  const ActionRow* row = findAction(module, *rq.pathArgs[1]);
  if (!row) return;
  refuseUnsafeSender(rq);
  {
    Action action(rq, module.privilege);
    row->run(action);
    // An action that returns without succeed() changed nothing: the
    // transaction rolls back as it goes out of scope.
  }
  finish(0);
}

void runModule(Request& rq, const Module& module) {
  checkAuth(rq, module.privilege);
  refuseOutsideSuperUser(rq, module);
  printHeader(rq);
  if (rq.pathArgs[1]) runModuleAction(rq, module);

  std::optional<std::string_view> action = rq.formVars.getFormVar("ACTION");
  if (!action) showPage(rq, module.listPage);
  if (const PageRow* page = findPage(module, *action)) showPage(rq, *page);
}

}  // namespace vantry
