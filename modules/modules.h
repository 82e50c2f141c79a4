// The management modules, each run by its first PATH_INFO word.
#pragma once

#include "access/management_request.h"

namespace vantry {

void userModule(ManagementRequest& rq);
void namespaceModule(ManagementRequest& rq);
void privilegeModule(ManagementRequest& rq);
void areaModule(ManagementRequest& rq);
void groupModule(ManagementRequest& rq);
void memberModule(ManagementRequest& rq);

}  // namespace vantry
