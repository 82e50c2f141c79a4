// The CGI entry: start-up steps, the split of PATH_INFO and the dispatch.
#pragma once

#include <span>
#include <string_view>

#include "access/management_request.h"

namespace vantry {

struct Target {
  std::string_view word;  // the first PATH_INFO word
  void (*run)(ManagementRequest&);
};

// The targets chosen by the first PATH_INFO word, compared byte for byte.
std::span<const Target> dispatchTable();

// Runs one request to its end and gives the exit status. The response is in
// rq.out.
int runRequest(ManagementRequest& rq);

}  // namespace vantry
