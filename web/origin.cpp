#include "web/origin.h"

#include "client/ascii.h"
#include "policy/url.h"
#include "web/framing.h"

namespace vantry {
namespace {

// A "host[:port]" text lower-cased, the port that `scheme` implies dropped,
// so that "Host:80" and "host" agree. The sites are compared as these texts:
// a browser spells the Origin and the Host of one site alike.
std::string siteText(std::string_view hostAndPort, std::string_view scheme) {
  std::string text = asciiLowered(hostAndPort);
  std::string port = std::to_string(policy::impliedPort(scheme)).insert(0, 1, ':');
  if (text.ends_with(port)) text.resize(text.size() - port.size());
  return text;
}

bool cameOverHttps(const CgiInput& input) {
  std::optional<std::string> https = input.getEnv("HTTPS");
  if (https && (asciiLowered(*https) == "on" || *https == "1")) return true;
  std::optional<std::string> scheme = input.getEnv("REQUEST_SCHEME");
  return scheme && asciiLowered(*scheme) == "https";
}

}  // namespace

bool isSameSiteRequest(const CgiInput& input) {
  if (std::optional<std::string> fetchSite = input.getEnv("HTTP_SEC_FETCH_SITE")) {
    if (asciiLowered(*fetchSite) == "cross-site") return false;
  }
  std::optional<std::string> source = input.getEnv("HTTP_ORIGIN");
  if (!source) source = input.getEnv("HTTP_REFERER");
  if (!source) return true;
  std::optional<std::string> host = input.getEnv("HTTP_HOST");
  std::optional<policy::Authority> authority = policy::parseAuthority(*source);
  if (!host || !authority || authority->hostAndPort.empty()) return false;  // "null" among them
  if (authority->scheme != "https" && cameOverHttps(input)) return false;
  return siteText(authority->hostAndPort, authority->scheme) == siteText(*host, authority->scheme);
}

void refuseCrossSite(Request& rq) {
  if (!isSameSiteRequest(rq.input)) fail(rq, "Cross-site request refused");
}

}  // namespace vantry
