// The authority of a URL, "scheme://[userinfo@]host[:port]": one reader for
// the gate (an area's URL, a request URI) and for the management pages'
// same-site check (the Origin and Referer headers), and the site that an
// authority names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantry::policy {

struct Authority {
  std::string scheme;                    // lower case
  std::string_view hostAndPort;          // as written, without the userinfo
  std::string_view host;                 // as written; an IPv6 literal keeps its brackets
  std::optional<std::string_view> port;  // what follows the host's colon, when it has one
  std::string_view rest;  // from the first '/', '?' or '#' after the authority; empty without
};

// The authority of `url`; nullopt when it does not begin with a scheme and
// "://".
std::optional<Authority> parseAuthority(std::string_view url);

// The authority of an http or https URL; nullopt for any other text.
std::optional<Authority> webAuthority(std::string_view url);

// The port a scheme implies when the authority names none: 443 for https,
// 80 for any other.
unsigned impliedPort(std::string_view scheme);

// A host and a port, as a request was served or as an area is bound to.
struct Site {
  std::string host;  // canonical, see canonicalHost
  unsigned port = 0;

  bool operator==(const Site&) const = default;
};

// The host of an authority or of the host parameter of a server, in
// canonical form: lower case, one trailing dot dropped. nullopt when it is
// no host name (letters, digits, '-', '_', '~', dots between non-empty labels)
// nor a bracketed IPv6 literal.
std::optional<std::string> canonicalHost(std::string_view host);

// A decimal port from 1 to 65535, digits only; nullopt for anything else.
std::optional<unsigned> portNumber(std::string_view text);

// The site an authority names: its canonical host, and its port or, when it
// names none (or an empty one), the port its scheme implies. nullopt when the
// host or the port is unreadable.
std::optional<Site> siteOf(const Authority& authority);

// The site an http or https URL names; nullopt for a plain path or an
// unreadable authority.
std::optional<Site> siteOfUrl(std::string_view url);

}  // namespace vantry::policy
