// The management modules, each run by its first PATH_INFO word.
#pragma once

#include "web/request.h"

namespace vantry {

void userModule(Request& rq);
void userActions(Request& rq);

}  // namespace vantry
