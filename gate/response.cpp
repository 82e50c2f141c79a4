/*
 * Turns a status or a policy decision into the text that the web server reads. answer fills a
 * Response, starting from refusal for whatever is not 200, and render serialises it afterwards.
 */
#include "gate/response.h"

#include "gate/log.h"

namespace vantry::gate {
namespace {

// A status that is not listed takes the reason of 500, so a new status needs its own case.
std::string_view reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 503:
      return "Service Unavailable";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

Response refusal(int status) {
  return Response{status, {{"Content-Type", "text/plain"}}, std::string(reasonOf(status)) + "\n"};
}

std::string Response::render() const {
  std::string out =
      "Status: " + std::to_string(status) + " " + std::string(reasonOf(status)) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + printable(value) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

Response answer(const policy::Decision& decision, const policy::AreaFacts& area,
                std::string_view user) {
  if (decision.status == 200) {
    Response allowed{200, {}, {}};
    if (decision.userChecked) allowed.headers.emplace_back("Variable-REMOTE_USER", user);
    allowed.headers.emplace_back("Variable-VANTRY_AREA", area.name);
    // A decision of 200 must carry an entry, which is dereferenced here.
    allowed.headers.emplace_back("Variable-VANTRY_ENTRY", std::to_string(*decision.entry));
    return allowed;
  }
  Response refused = refusal(decision.status);
  if (decision.status == 401) {
    refused.headers.emplace_back("WWW-Authenticate", "Basic realm=" + quotedRealm(area.name));
  }
  return refused;
}

std::string quotedRealm(std::string_view name) {
  std::string out = "\"";
  for (char c : printable(name)) {
    // The name a"b comes out as "a\"b", the outer quotes included.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace vantry::gate
