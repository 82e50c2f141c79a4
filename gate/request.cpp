#include "gate/request.h"

#include "client/ascii.h"
#include "gate/log.h"
#include "policy/paths.h"

namespace vantry::gate {
namespace {

std::string_view param(const RequestParams& params, const char* name) {
  const char* value = params.get(name);
  return value ? value : "";
}

// The port the request arrived on. Apache's SERVER_PORT follows the port
// written in the Host header, which the client chooses, so its configuration
// passes the listening port as VANTRY_SERVER_PORT; Apache's module marks its
// requests with FCGI_APACHE_ROLE, and one without that port is not answered.
const char* arrivalPort(const RequestParams& params) {
  if (const char* port = params.get("VANTRY_SERVER_PORT")) return port;
  if (params.get("FCGI_APACHE_ROLE")) {
    logLine(
        "no VANTRY_SERVER_PORT parameter from Apache: its configuration must pass the port "
        "that the virtual host listens on");
    return nullptr;
  }
  return params.get("SERVER_PORT");
}

// Where the server routed the request: the host it served it as
// (SERVER_NAME), never the Host header's text, which a client may spell in
// ways that the server ignores, and the port it arrived on. nullopt, with
// `refused` set to the answer, when the parameters are missing or unreadable.
std::optional<policy::Site> routedSite(const RequestParams& params, Response& refused) {
  const char* name = params.get("SERVER_NAME");
  const char* port = arrivalPort(params);
  if (!name || !port) {
    logLine(
        "no SERVER_NAME or SERVER_PORT parameter: the server must pass the host it routed "
        "the request on and the port it arrived on");
    refused = refusal(500);
    return std::nullopt;
  }
  std::optional<unsigned> number = policy::portNumber(port);
  if (!number) {
    logLine("the server's port parameter is no port number: '" + std::string(port) + "'");
    refused = refusal(500);
    return std::nullopt;
  }
  std::string_view hostText = name;
  // Apache gives an IPv6 literal without its brackets.
  std::string bracketed;
  if (hostText.find(':') != std::string_view::npos && !hostText.starts_with('[')) {
    bracketed.append("[").append(hostText).append("]");
    hostText = bracketed;
  }
  std::optional<std::string> host = policy::canonicalHost(hostText);
  if (!host) {
    refused = refusal(400);
    return std::nullopt;
  }
  return policy::Site{std::move(*host), *number};
}

}  // namespace

std::optional<policy::BasicCredentials> requestCredentials(const RequestParams& params,
                                                           bool& malformed) {
  malformed = false;
  if (const char* header = params.get("HTTP_AUTHORIZATION"); header && *header) {
    std::optional<policy::BasicCredentials> credentials = policy::parseBasicAuthorization(header);
    malformed = !credentials;
    return credentials;
  }
  const char* user = params.get("REMOTE_USER");
  const char* password = params.get("REMOTE_PASSWD");
  if (!user || !password) return std::nullopt;
  if (hasControlByte(user)) {
    malformed = true;
    return std::nullopt;
  }
  return policy::BasicCredentials{user, policy::Secret(password)};
}

std::optional<GateRequest> readRequest(const RequestParams& params, Response& refused) {
  GateRequest request;
  request.ns = param(params, "VANTRY_NAMESPACE");
  if (request.ns.empty()) {
    logLine("no VANTRY_NAMESPACE parameter: the server must name the namespace of the location");
    refused = refusal(500);
    return std::nullopt;
  }
  const char* uri = params.get("REQUEST_URI");
  if (!uri) {
    logLine("no REQUEST_URI parameter from the server");
    refused = refusal(500);
    return std::nullopt;
  }
  policy::NormalPath path = policy::normalizeRequestPath(uri);
  if (!path.path) {
    refused = refusal(400);
    return std::nullopt;
  }
  request.path = std::move(*path.path);
  std::optional<policy::Site> site = routedSite(params, refused);
  if (!site) return std::nullopt;
  request.site = std::move(*site);
  request.method = param(params, "REQUEST_METHOD");
  request.address = param(params, "REMOTE_ADDR");
  request.credentials = requestCredentials(params, request.malformedCredentials);
  return request;
}

}  // namespace vantry::gate
