// The request path as it is compared with the areas' URLs, and the area that
// covers a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/url.h"

namespace vantry::policy {

// Why a request path is refused (answered 400).
enum class PathRefusal { NotAPath, EncodedSlash, NulByte, BadEscape, ClimbsAboveRoot };

std::string_view describe(PathRefusal refusal);

struct NormalPath {
  std::optional<std::string> path;  // set when the path is accepted
  PathRefusal refusal = PathRefusal::NotAPath;
};

// The path of a request URI: the query string dropped, percent-decoded once,
// "." and ".." segments and repeated slashes resolved. An absolute URI
// (http://host/path) gives its path. An encoded slash, a NUL byte, a bad
// escape or a ".." that climbs above the root refuses the path.
NormalPath normalizeRequestPath(std::string_view requestUri);

// Where an area applies: a site (when its URL is absolute) and a path prefix.
struct AreaScope {
  std::optional<Site> site;  // nullopt for every host and port
  bool unreadable = false;   // an absolute URL whose host or port is unreadable: covers nothing
  std::string path;
};

// The scope of an area URL: "http://host[:port]/path" (https too) limits it
// to that host and port, the scheme's default port (80, 443) when it names
// none; a plain path applies to every host. The path is resolved as a request
// path is; a trailing slash is dropped, so "/priv/" protects "/priv".
AreaScope scopeOfAreaUrl(std::string_view url);

// Whether `scope` covers a request for `path` (as normalizeRequestPath gives
// it) served as `site` (null when unknown: only areas for every host cover
// it): the host and the port are equal, and the scope's path is a prefix of
// `path` that ends on a segment boundary (/priv covers /priv and /priv/x,
// not /private).
bool covers(const AreaScope& scope, const Site* site, std::string_view path);

struct AreaUrl {
  std::string name;
  std::string url;
};

// The index in `areas` of the area that covers the request, the one with the
// longest path among those that cover it (on a tie, one limited to a host
// wins over one for every host, then the first in `areas`); nullopt when none.
std::optional<std::size_t> coveringArea(const std::vector<AreaUrl>& areas, const Site* site,
                                        std::string_view path);

}  // namespace vantry::policy
