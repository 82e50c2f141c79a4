/*
 * Splits a URL into its parts and reduces the authority to a Site that can be compared for
 * equality. parseAuthority cuts the text, webAuthority lets only http and https through, and
 * siteOf validates the host and settles the port. The views in an Authority point into the URL it
 * was given, so that text must outlive it.
 */
#include "policy/url.h"

#include <algorithm>

#include "client/ascii.h"

namespace vantry::policy {
namespace {

// Knows lower case only, because canonicalHost lowers the text first; the dot is left to the
// caller.
bool isHostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
}

bool isIpv6LiteralCharacter(char c) {
  return hexDigitValue(c) >= 0 || c == ':' || c == '.';
}

// Splits "host[:port]" after the host. An IPv6 literal ends at its ']';
// with anything but a port after it the whole text stays the host, which no
// host reader accepts.
void splitHostAndPort(Authority& authority) {
  std::string_view text = authority.hostAndPort;
  std::size_t hostEnd = text.find(':');
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    bool portOrEnd =
        close != std::string_view::npos && (close + 1 == text.size() || text[close + 1] == ':');
    // For "[::1]:8080" the bracket closes at 4, so the host is the first 5 characters and the port
    // "8080".
    hostEnd = portOrEnd ? close + 1 : std::string_view::npos;
  }
  authority.host = text.substr(0, hostEnd);
  // Without a colon hostEnd is npos and the port stays unset; "host:" gives a port that is set but
  // empty.
  if (hostEnd < text.size()) authority.port = text.substr(hostEnd + 1);
}

}  // namespace

std::optional<Authority> parseAuthority(std::string_view url) {
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  Authority authority;
  authority.scheme = asciiLowered(url.substr(0, schemeEnd));
  std::string_view after = url.substr(schemeEnd + 3);
  std::size_t end = after.find_first_of("/?#");
  std::string_view hostAndPort = after.substr(0, end);
  if (end != std::string_view::npos) authority.rest = after.substr(end);
  // The userinfo goes before the host is split, since it may hold a colon of its own. The rest is
  // already cut off, so an '@' in the path does not count.
  if (std::size_t at = hostAndPort.rfind('@'); at != std::string_view::npos) {
    hostAndPort.remove_prefix(at + 1);
  }
  authority.hostAndPort = hostAndPort;
  splitHostAndPort(authority);
  return authority;
}

std::optional<Authority> webAuthority(std::string_view url) {
  std::optional<Authority> authority = parseAuthority(url);
  if (!authority || (authority->scheme != "http" && authority->scheme != "https")) {
    return std::nullopt;
  }
  return authority;
}

unsigned impliedPort(std::string_view scheme) {
  return scheme == "https" ? 443 : 80;
}

std::optional<std::string> canonicalHost(std::string_view host) {
  std::string out = asciiLowered(host);
  if (out.starts_with('[')) {
    bool literal = out.size() > 2 && out.back() == ']' &&
                   std::all_of(out.begin() + 1, out.end() - 1, isIpv6LiteralCharacter);
    return literal ? std::optional(out) : std::nullopt;
  }
  // Only one dot is dropped: "Example.org." becomes "example.org", while "a.." still ends in a dot
  // and is refused below.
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
    // Tested after each digit, so a long run of digits is refused before the number can overflow.
    if (port > 65535) return std::nullopt;
  }
  if (port == 0) return std::nullopt;
  return static_cast<unsigned>(port);
}

std::optional<Site> siteOf(const Authority& authority) {
  std::optional<std::string> host = canonicalHost(authority.host);
  if (!host) return std::nullopt;
  Site site{std::move(*host), impliedPort(authority.scheme)};
  if (!authority.port || authority.port->empty()) return site;
  std::optional<unsigned> port = portNumber(*authority.port);
  // A port that is given but unreadable voids the site instead of falling back to the implied one.
  if (!port) return std::nullopt;
  site.port = *port;
  return site;
}

std::optional<Site> siteOfUrl(std::string_view url) {
  std::optional<Authority> authority = webAuthority(url);
  if (!authority) return std::nullopt;
  return siteOf(*authority);
}

}  // namespace vantry::policy
