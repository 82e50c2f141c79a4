// `vantry-setup log`: reading and pruning the audit log.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "client/session.h"

namespace vantry {

// Runs `vantry-setup log ARGS...` on an open database; the exit status.
// Bad arguments write the reason to `errors` and give 2.
int runLogCommand(Session& db, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& errors);

// True when `args` (after "log") are well-formed, so that the command can
// refuse bad ones before it opens the database.
bool logArgumentsValid(const std::vector<std::string>& args, std::ostream& errors);

}  // namespace vantry
