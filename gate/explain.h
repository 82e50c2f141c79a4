// `vantry-gate explain`: why the gate would allow or refuse a request.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace vantry::gate {

struct ExplainRequest {
  std::string ns;
  std::string url;  // a path, or an absolute URL that also gives the host
  std::optional<std::string> user;
  std::string password;  // read by the caller when `user` is set
  std::string method = "GET";
};

// Prints the covering area, each entry with whether it admits and why not,
// and the decision. Returns the exit status: 0 allowed, 1 refused, 2 when no
// decision could be made (a database failure, an unknown namespace).
int explain(const ExplainRequest& request, const std::string& authHost, std::ostream& out);

}  // namespace vantry::gate
