// A request to the gate as the web server's parameters give it: the
// namespace of the location, the path, the site the server routed it to, the
// method and the credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gate/response.h"
#include "policy/basic_credentials.h"
#include "policy/url.h"

namespace vantry::gate {

// The parameters of a request (the CGI variables the server sends).
class RequestParams {
 public:
  virtual ~RequestParams() = default;
  // null when the server did not send the parameter
  virtual const char* get(const char* name) const = 0;
};

struct GateRequest {
  std::string_view ns;
  std::string path;  // as normalizeRequestPath gives it
  policy::Site site;
  std::string_view method;
  std::string_view address;  // the client's
  std::optional<policy::BasicCredentials> credentials;
  bool malformedCredentials = false;  // some came, but they could not be read

  // The user the credentials name; empty without them.
  std::string_view user() const {
    return credentials ? std::string_view(credentials->user) : std::string_view();
  }
};

// The request; nullopt, with `refused` set to the answer and the reason
// logged, when a parameter that the gate needs is missing or unreadable.
std::optional<GateRequest> readRequest(const RequestParams& params, Response& refused);

// The credentials of a request: the Authorization header (Basic), or the
// REMOTE_USER and REMOTE_PASSWD that Apache hands an authenticating
// authorizer. nullopt when none came; `malformed` set when some came but
// could not be read.
std::optional<policy::BasicCredentials> requestCredentials(const RequestParams& params,
                                                           bool& malformed);

}  // namespace vantry::gate
