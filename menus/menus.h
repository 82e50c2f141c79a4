// The start page, the two main menus and the forced log-out.
#pragma once

#include <string_view>

#include "web/request.h"

namespace vantry {

void startPage(Request& rq);
void superUserMenu(Request& rq);
void namespaceMenu(Request& rq);
// MENU: the super-user menu in SuperUser, the namespace menu elsewhere.
void mainMenu(Request& rq);
void forcedLogout(Request& rq);
// A first PATH_INFO word that names no target: `data` in a DATA block, then
// the namespace menu.
void unknownTargetPage(Request& rq, std::string_view data);

}  // namespace vantry
