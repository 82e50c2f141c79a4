// The start page, the two main menus and the forced log-out.
#pragma once

#include <string_view>

#include "access/management_request.h"

namespace vantry {

void startPage(ManagementRequest& rq);
void superUserMenu(ManagementRequest& rq);
void namespaceMenu(ManagementRequest& rq);
// MENU: the super-user menu in SuperUser, the namespace menu elsewhere.
void mainMenu(ManagementRequest& rq);
void forcedLogout(ManagementRequest& rq);
// A first PATH_INFO word that names no target: `data` in a DATA block, then
// the namespace menu.
void unknownTargetPage(ManagementRequest& rq, std::string_view data);

}  // namespace vantry
