#include "web/origin.h"

#include <algorithm>
#include <cctype>

#include "web/framing.h"

namespace vantry {
namespace {

std::string lowered(std::string_view text) {
  std::string copy(text);
  std::transform(copy.begin(), copy.end(), copy.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return copy;
}

// Drops the port that the scheme implies, so "host:80" and "host" agree.
std::string withoutDefaultPort(std::string_view authority, std::string_view scheme) {
  std::string_view port = scheme == "https" ? ":443" : ":80";
  if (authority.ends_with(port)) authority.remove_suffix(port.size());
  return std::string(authority);
}

}  // namespace

std::optional<std::string> urlAuthority(std::string_view url) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  std::string scheme = lowered(url.substr(0, schemeEnd));
  std::string_view rest = url.substr(schemeEnd + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;
  return withoutDefaultPort(lowered(authority), scheme);
}

namespace {

bool cameOverHttps(const CgiInput& input) {
  std::optional<std::string> https = input.getEnv("HTTPS");
  if (https && (lowered(*https) == "on" || *https == "1")) return true;
  std::optional<std::string> scheme = input.getEnv("REQUEST_SCHEME");
  return scheme && lowered(*scheme) == "https";
}

}  // namespace

bool isSameSiteRequest(const CgiInput& input) {
  if (std::optional<std::string> fetchSite = input.getEnv("HTTP_SEC_FETCH_SITE")) {
    if (lowered(*fetchSite) == "cross-site") return false;
  }
  std::optional<std::string> source = input.getEnv("HTTP_ORIGIN");
  if (!source) source = input.getEnv("HTTP_REFERER");
  if (!source) return true;
  std::optional<std::string> host = input.getEnv("HTTP_HOST");
  std::optional<std::string> authority = urlAuthority(*source);
  if (!host || !authority) return false;  // "null" among them
  std::string scheme = lowered(source->substr(0, source->find("://")));
  if (scheme != "https" && cameOverHttps(input)) return false;
  return *authority == withoutDefaultPort(lowered(*host), scheme);
}

void refuseCrossSite(Request& rq) {
  if (!isSameSiteRequest(rq.input)) fail(rq, "Cross-site request refused");
}

}  // namespace vantry
