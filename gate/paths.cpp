/*
 * Brings request URIs and area URLs to one comparable form and picks the area that covers a
 * request. Both kinds of URL pass through splitAbsolute and resolve, so a path is decoded and its
 * dot segments are removed by the same rules on either side. Hosts go through canonicalHost, which
 * makes plain string comparison enough in covers. coveringArea expects a path that
 * normalizeRequestPath has already accepted; it derives each area's scope afresh and keeps the
 * best match. The functions share no state.
 */
#include "gate/paths.h"

#include <algorithm>

#include "gate/text.h"

namespace vantry::gate {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// "http://host:port/path?query" split after the scheme: the authority and
// the rest (starting with "/", or empty). nullopt when `uri` has no scheme.
struct Absolute {
  // Both views point into the text given to splitAbsolute, which must outlive them.
  std::string_view authority;
  std::string_view rest;
  unsigned defaultPort;
};

std::optional<Absolute> splitAbsolute(std::string_view uri) {
  for (auto [scheme, port] : {std::pair{std::string_view("http://"), 80u}, {"https://", 443u}}) {
    if (uri.size() >= scheme.size() && lowered(uri.substr(0, scheme.size())) == scheme) {
      std::string_view after = uri.substr(scheme.size());
      std::size_t slash = after.find_first_of("/?#");
      if (slash == std::string_view::npos) return Absolute{after, {}, port};
      return Absolute{after.substr(0, slash), after.substr(slash), port};
    }
  }
  return std::nullopt;
}

// Has no upper case letters because canonicalHost lowers the host before it asks.
bool isHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
}

bool isIpv6LiteralCharacter(char c) {
  return hexValue(c) >= 0 || c == ':' || c == '.';
}

// The site of an authority "[userinfo@]host[:port]"; an absent or empty port
// is `defaultPort`.
std::optional<Site> siteOfAuthority(std::string_view authority, unsigned defaultPort) {
  // The last '@' ends the user info, so "a@b@host" names "host".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') : authority.find(':');
  // Moves past the bracket so that it stays with the host: in "[::1]:9180" the ']' is at 4, the
  // host becomes "[::1]" and the rest ":9180". The colons inside the brackets are thus never taken
  // for the port's. With no ']' the whole text goes to canonicalHost, which refuses it.
  if (authority.starts_with('[') && hostEnd != std::string_view::npos) ++hostEnd;
  std::string_view host = authority.substr(0, hostEnd);
  std::string_view rest = hostEnd == std::string_view::npos ? "" : authority.substr(hostEnd);
  std::optional<std::string> canonical = canonicalHost(host);
  if (!canonical) return std::nullopt;
  Site site{std::move(*canonical), defaultPort};
  if (rest.empty() || rest == ":") return site;
  if (rest.front() != ':') return std::nullopt;
  std::optional<unsigned> port = portNumber(rest.substr(1));
  if (!port) return std::nullopt;
  site.port = *port;
  return site;
}

// One segment of a raw path, percent-decoded; nullopt with `refusal` set
// when it holds a bad escape, an encoded slash or a NUL byte.
std::optional<std::string> decodeSegment(std::string_view raw, PathRefusal& refusal) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie within this segment: "%4" at its end is a bad escape, not a read past
      // the view. "%41" gives 4*16 + 1 = 65, the letter A.
      int high = i + 2 < raw.size() ? hexValue(raw[i + 1]) : -1;
      int low = i + 2 < raw.size() ? hexValue(raw[i + 2]) : -1;
      if (high < 0 || low < 0) {
        refusal = PathRefusal::BadEscape;
        return std::nullopt;
      }
      c = static_cast<char>(high * 16 + low);
      i += 2;
      if (c == '/') {
        refusal = PathRefusal::EncodedSlash;
        return std::nullopt;
      }
    }
    // Tested after decoding, so it catches a raw NUL byte as well as "%00".
    if (c == '\0') {
      refusal = PathRefusal::NulByte;
      return std::nullopt;
    }
    out += c;
  }
  return out;
}

// Percent-decodes `raw` (which begins with "/") once and resolves its
// segments. The result keeps a trailing slash.
NormalPath resolve(std::string_view raw) {
  std::vector<std::string> segments;
  bool trailingSlash = false;
  std::size_t start = 1;
  for (;;) {
    // Splits on raw slashes first and decodes each piece afterwards, so decoding cannot create a
    // new separator. Dot segments are recognised after decoding, hence "%2e%2e" climbs like "..".
    std::size_t end = raw.find('/', start);
    std::string_view rawSegment =
        raw.substr(start, end == std::string_view::npos ? raw.npos : end - start);
    PathRefusal refusal = PathRefusal::NotAPath;
    std::optional<std::string> segment = decodeSegment(rawSegment, refusal);
    if (!segment) return {std::nullopt, refusal};
    // Worked out before the segment may be moved into the list below, after which its text can no
    // longer be relied on.
    bool dotSegment = *segment == "." || *segment == "..";
    if (*segment == "..") {
      if (segments.empty()) return {std::nullopt, PathRefusal::ClimbsAboveRoot};
      segments.pop_back();
    } else if (!segment->empty() && *segment != ".") {
      segments.push_back(std::move(*segment));
    }
    if (end == std::string_view::npos) {
      // A last dot segment names a directory, so "/a/b/.." becomes "/a/", just as "/a/" keeps its
      // slash. With no segments left, the slash is the whole path "/".
      trailingSlash = segments.empty() || rawSegment.empty() || dotSegment;
      break;
    }
    start = end + 1;
  }
  std::string path;
  for (const std::string& s : segments) path += "/" + s;
  if (trailingSlash) path += "/";
  // The refusal has no meaning here; callers must look at the path first.
  return {std::move(path), PathRefusal::NotAPath};
}

}  // namespace

std::string_view describe(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::NotAPath:
      return "the request URI is no path";
    case PathRefusal::EncodedSlash:
      return "the path holds an encoded slash";
    case PathRefusal::NulByte:
      return "the path holds a NUL byte";
    case PathRefusal::BadEscape:
      return "the path holds a bad percent escape";
    case PathRefusal::ClimbsAboveRoot:
      return "a dot segment of the path climbs above the root";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // warn of unhandled enumerators can point out a new one.
  return "the path is refused";
}

NormalPath normalizeRequestPath(std::string_view requestUri) {
  std::string_view uri = requestUri;
  if (std::optional<Absolute> absolute = splitAbsolute(uri)) {
    uri = absolute->rest.empty() ? std::string_view("/") : absolute->rest;
  }
  uri = uri.substr(0, uri.find('?'));
  uri = uri.substr(0, uri.find('#'));
  if (uri.empty() || uri[0] != '/') return {std::nullopt, PathRefusal::NotAPath};
  return resolve(uri);
}

std::optional<std::string> canonicalHost(std::string_view host) {
  std::string out = lowered(host);
  if (out.starts_with('[')) {
    bool literal = out.size() > 2 && out.back() == ']' &&
                   std::all_of(out.begin() + 1, out.end() - 1, isIpv6LiteralCharacter);
    return literal ? std::optional(out) : std::nullopt;
  }
  // Drops one dot only: "example.com.." still ends in a dot and is refused below, and "." becomes
  // empty and is refused too.
  if (out.ends_with('.')) out.pop_back();
  if (out.empty() || out.front() == '.' || out.back() == '.' ||
      out.find("..") != std::string::npos) {
    return std::nullopt;
  }
  for (char c : out) {
    if (c != '.' && !isHostNameCharacter(c)) return std::nullopt;
  }
  return out;
}

std::optional<unsigned> portNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned long port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Checked at each digit, so the number never exceeds 655,359 before it is refused, however
    // long the text. Leading zeros are allowed: "0080" is 80.
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return static_cast<unsigned>(port);
}

std::optional<Site> siteOfUrl(std::string_view url) {
  std::optional<Absolute> absolute = splitAbsolute(url);
  if (!absolute) return std::nullopt;
  return siteOfAuthority(absolute->authority, absolute->defaultPort);
}

AreaScope scopeOfAreaUrl(std::string_view url) {
  AreaScope scope;
  std::string_view path = url;
  if (std::optional<Absolute> absolute = splitAbsolute(url)) {
    scope.site = siteOfAuthority(absolute->authority, absolute->defaultPort);
    // Keeps a failed authority apart from an absent one. Without this flag the empty site would
    // mean every host.
    scope.unreadable = !scope.site;
    path = absolute->rest;
  }
  path = path.substr(0, path.find('?'));
  std::string withSlash;
  if (!path.starts_with('/')) withSlash.push_back('/');
  withSlash.append(path);
  NormalPath normal = resolve(withSlash);
  // A URL that is no clean path keeps its own text: it protects what begins
  // with exactly that text, never less.
  scope.path = normal.path ? *normal.path : withSlash;
  if (scope.path.size() > 1 && scope.path.back() == '/') scope.path.pop_back();
  return scope;
}

bool covers(const AreaScope& scope, const Site* site, std::string_view path) {
  if (scope.unreadable) return false;
  if (scope.site && (!site || site->host != scope.site->host || site->port != scope.site->port)) {
    return false;
  }
  // The root needs its own case: for "/x" the boundary test below would look at 'x', not at a
  // slash.
  if (scope.path == "/") return true;
  if (!path.starts_with(scope.path)) return false;
  return path.size() == scope.path.size() || path[scope.path.size()] == '/';
}

std::optional<std::size_t> coveringArea(const std::vector<AreaUrl>& areas, const Site* site,
                                        std::string_view path) {
  std::optional<std::size_t> best;
  AreaScope bestScope;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    AreaScope scope = scopeOfAreaUrl(areas[i].url);
    if (!covers(scope, site, path)) continue;
    // Only a strictly longer path, or a site against none at equal length, replaces the best so
    // far, so the earlier area wins any other tie. For "/a/b/c", an area "/a/b" beats "/a"
    // wherever it stands in the list.
    bool better = !best || scope.path.size() > bestScope.path.size() ||
                  (scope.path.size() == bestScope.path.size() && scope.site && !bestScope.site);
    if (better) {
      best = i;
      bestScope = std::move(scope);
    }
  }
  return best;
}

}  // namespace vantry::gate
