#include "frame/module.h"

#include "access/auth.h"
#include "web/framing.h"
#include "web/origin.h"

namespace vantry {

void runAction(Request& rq, std::span<const ActionRow> actions) {
  for (const ActionRow& row : actions) {
    if (row.code == *rq.pathArgs[1]) {
      refuseCrossSite(rq);
      row.run(rq);
      return;
    }
  }
}

void moduleEntry(Request& rq, const ModuleTable& table, void (*actions)(Request&)) {
  checkAuth(rq, table.mask);
  if (table.superUserOnly && rq.currentNamespace != "SuperUser") deny(rq, std::nullopt);
  printHeader(rq);
  if (rq.pathArgs[1]) actions(rq);

  std::optional<std::string_view> action = rq.formVars.getFormVar("ACTION");
  if (!action) {
    table.listPage(rq);
    return;
  }
  for (const PageRow& page : table.pages) {
    if (page.action == *action) {
      page.show(rq);
      return;
    }
  }
}

}  // namespace vantry
