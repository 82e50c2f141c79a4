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

}  // namespace vantry
