// The management modules, each run by its first PATH_INFO word.
#pragma once

#include "web/request.h"

namespace vantry {

void userModule(Request& rq);
void userActions(Request& rq);
void namespaceModule(Request& rq);
void namespaceActions(Request& rq);
void privilegeModule(Request& rq);
void privilegeActions(Request& rq);
void areaModule(Request& rq);
void areaActions(Request& rq);
void groupModule(Request& rq);
void groupActions(Request& rq);
void memberModule(Request& rq);
void memberActions(Request& rq);

}  // namespace vantry
