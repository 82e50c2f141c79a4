// The management modules, each run by its first PATH_INFO word.
#pragma once

#include "access/management_request.h"

namespace vantry {

void userModule(ManagementRequest& rq);
void userActions(ManagementRequest& rq);
void namespaceModule(ManagementRequest& rq);
void namespaceActions(ManagementRequest& rq);
void privilegeModule(ManagementRequest& rq);
void privilegeActions(ManagementRequest& rq);
void areaModule(ManagementRequest& rq);
void areaActions(ManagementRequest& rq);
void groupModule(ManagementRequest& rq);
void groupActions(ManagementRequest& rq);
void memberModule(ManagementRequest& rq);
void memberActions(ManagementRequest& rq);

}  // namespace vantry
