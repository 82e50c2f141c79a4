/*
 * Brings request URIs and area URLs into one resolved form and picks the area that covers a
 * request. Both kinds go through resolve, so the prefix comparison in covers sees the two sides
 * alike. They part on a refusal: a request gets the reason back, while an area falls back to its
 * own text.
 */
#include "policy/paths.h"

#include "client/ascii.h"

namespace vantry::policy {
namespace {

// One segment of a raw path, percent-decoded; nullopt with `refusal` set
// when it holds a bad escape, an encoded slash or a NUL byte.
std::optional<std::string> decodeSegment(std::string_view raw, PathRefusal& refusal) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // Both digits must lie inside the segment: a "%4" at its end gives -1 and is refused as a
      // bad escape.
      int high = i + 2 < raw.size() ? hexDigitValue(raw[i + 1]) : -1;
      int low = i + 2 < raw.size() ? hexDigitValue(raw[i + 2]) : -1;
      if (high < 0 || low < 0) {
        refusal = PathRefusal::BadEscape;
        return std::nullopt;
      }
      c = static_cast<char>(high * 16 + low);
      // Steps over the digits so that a decoded character is not decoded again: "%2541" becomes
      // "%41", not "A".
      i += 2;
      if (c == '/') {
        refusal = PathRefusal::EncodedSlash;
        return std::nullopt;
      }
    }
    // Stands outside the escape branch, so a raw NUL is refused as well as "%00".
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
  // The segments kept so far act as a stack: "/a/./b/../c/" pushes a and b, pops b, pushes c and
  // gives "/a/c/".
  std::vector<std::string> segments;
  bool trailingSlash = false;
  std::size_t start = 1;
  for (;;) {
    std::size_t end = raw.find('/', start);
    std::string_view rawSegment =
        raw.substr(start, end == std::string_view::npos ? raw.npos : end - start);
    PathRefusal refusal = PathRefusal::NotAPath;
    std::optional<std::string> segment = decodeSegment(rawSegment, refusal);
    if (!segment) return {std::nullopt, refusal};
    // Judged after decoding, so "%2e%2e" climbs just as ".." does.
    bool dotSegment = *segment == "." || *segment == "..";
    if (*segment == "..") {
      if (segments.empty()) return {std::nullopt, PathRefusal::ClimbsAboveRoot};
      segments.pop_back();
    } else if (!segment->empty() && *segment != ".") {
      segments.push_back(std::move(*segment));
    }
    if (end == std::string_view::npos) {
      // A path that ends in an empty or dot segment names a directory: "/a/b/.." gives "/a/". With
      // no segments left the slash is the whole path.
      trailingSlash = segments.empty() || rawSegment.empty() || dotSegment;
      break;
    }
    start = end + 1;
  }
  std::string path;
  for (const std::string& s : segments) path += "/" + s;
  if (trailingSlash) path += "/";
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
  return "the path is refused";
}

NormalPath normalizeRequestPath(std::string_view requestUri) {
  std::string_view uri = requestUri;
  if (std::optional<Authority> absolute = webAuthority(uri)) {
    // rest is a view into requestUri, not into the Authority, so it stays valid after this block.
    uri = absolute->rest.empty() ? std::string_view("/") : absolute->rest;
  }
  uri = uri.substr(0, uri.find('?'));
  uri = uri.substr(0, uri.find('#'));
  if (uri.empty() || uri[0] != '/') return {std::nullopt, PathRefusal::NotAPath};
  return resolve(uri);
}

AreaScope scopeOfAreaUrl(std::string_view url) {
  AreaScope scope;
  std::string_view path = url;
  if (std::optional<Authority> absolute = webAuthority(url)) {
    scope.site = siteOf(*absolute);
    // A missing site otherwise means every host, so without this flag an area with a bad host or
    // port would apply everywhere.
    scope.unreadable = !scope.site;
    path = absolute->rest;
  }
  path = path.substr(0, path.find('?'));
  std::string withSlash;
  // resolve skips the first character unseen, so the slash must be there: "priv" becomes "/priv",
  // and an absolute URL without a path becomes "/".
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
  if (scope.site && (!site || *site != *scope.site)) return false;
  // The root needs its own case: the boundary test below would look at the character after the
  // slash and turn down "/a".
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
    // An equal candidate does not replace the best, which keeps the first one. For "/a/b/c", an
    // area "/a/b" (length 4) beats "/a" (length 2).
    bool better = !best || scope.path.size() > bestScope.path.size() ||
                  (scope.path.size() == bestScope.path.size() && scope.site && !bestScope.site);
    if (better) {
      best = i;
      bestScope = std::move(scope);
    }
  }
  return best;
}

}  // namespace vantry::policy
