// The request path as the gate compares it with the areas' URLs, and the
// area that covers a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::gate {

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

// The site a request was served as: the host the web server routed it on,
// in canonical form (lower case, one trailing dot dropped), and the port of
// the socket it arrived on.
struct Site {
  std::string host;
  unsigned port = 0;
};

// The host of a URL authority or of the host parameter of a server, in
// canonical form: lower case, one trailing dot dropped. nullopt when it is
// no host name (letters, digits, '-', '_', '~', dots between non-empty labels)
// nor a bracketed IPv6 literal.
std::optional<std::string> canonicalHost(std::string_view host);

// A decimal port from 1 to 65535, digits only; nullopt for anything else.
std::optional<unsigned> portNumber(std::string_view text);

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

// The site an absolute request URL names (the port its scheme implies when it
// names none); nullopt for a plain path or an unreadable authority.
std::optional<Site> siteOfUrl(std::string_view url);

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

}  // namespace vantry::gate
