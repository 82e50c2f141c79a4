// What the gate answers the web server: a status, its headers and a short
// body, written as a FastCGI response.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "policy/decision.h"

namespace vantry::gate {

struct Response {
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // As the gate writes it to the server: the Status line first (a server may
  // drop headers written before it), then the headers, a blank line, the body.
  std::string render() const;
};

// A refusal with its status line's reason as a plain-text body.
Response refusal(int status);

// The answer to a request that `area` covers, as `decision` says: 200 with
// the user (when his credentials were checked), the area and the admitting
// entry as variables for the server; 401 with a challenge naming the area
// as its realm; 403.
Response answer(const policy::Decision& decision, const policy::AreaFacts& area,
                std::string_view user);

// The realm parameter of a Basic challenge for `name`: a quoted string with
// '"' and '\' escaped and control characters shown as '?'.
std::string quotedRealm(std::string_view name);

}  // namespace vantry::gate
