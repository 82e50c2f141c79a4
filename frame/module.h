// What every management module shares: the entry steps and the tables that
// map an action code or an ACTION value to its function.
#pragma once

#include <span>
#include <string_view>

#include "web/request.h"

namespace vantry {

struct ActionRow {
  std::string_view code;  // the second PATH_INFO word
  void (*run)(Request&);
};

struct PageRow {
  std::string_view action;  // the value of the form field ACTION
  void (*show)(Request&);
};

struct ModuleTable {
  int mask;                        // the privilege checkAuth asks for
  bool superUserOnly;              // serves in the namespace SuperUser only
  void (*listPage)(Request&);      // the page without ACTION
  std::span<const PageRow> pages;  // the pages ACTION selects
};

// Runs the action that pathArgs[1] names; returns when it names none.
void runAction(Request& rq, std::span<const ActionRow> actions);

// checkAuth, the header, then the action dispatcher when there is a second
// word, then the page that ACTION selects. An unknown ACTION writes nothing
// more.
void moduleEntry(Request& rq, const ModuleTable& table, void (*actions)(Request&));

}  // namespace vantry
