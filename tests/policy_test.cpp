// The access rules: URL authorities, request paths and area URLs,
// access-control texts, the decision over entries, Basic credentials as the
// gate and the sign-in read them, and the password check.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/names.h"
#include "client/passwords.h"
#include "policy/area_index.h"
#include "policy/basic_credentials.h"
#include "policy/decision.h"
#include "policy/methods.h"
#include "policy/password_check.h"
#include "policy/paths.h"
#include "policy/url.h"

namespace vantry::policy {
namespace {

// Checks the access rules by calling them directly, with no server or database: reading URLs and
// paths, choosing the area that covers a request, deciding over its entries, decoding credentials
// and checking a password. The tests are mostly tables of cases walked by a loop, and the input is
// usually streamed into the expectation so that a failure names its row. Where a result is
// optional, an ASSERT first compares its presence with the expected one, so that neither side is
// read while empty. This input and output pair serves the Base64 tests; some other tests declare a
// local type of the same name, which hides it.
struct Case {
  std::string input;
  std::string expected;
};

// --- URL authorities -----------------------------------------------------------

struct AuthorityCase {
  // The defaults let a refused row give only the URL and false, as the other fields are then not
  // compared. A port of nullopt means no colon followed the host, while an empty string means a
  // colon with nothing after it.
  const char* url;
  bool absolute;
  const char* scheme = "";
  const char* hostAndPort = "";
  const char* host = "";
  std::optional<std::string> port = std::nullopt;
  const char* rest = "";
};

TEST(UrlAuthority, ReadsSchemeHostAndPort) {
  // The scheme is lowered but the host keeps its case. User information ends at the last "@", so
  // "a@b@host:81" gives "host:81". The colons inside "[::1]" do not start a port, and when
  // something other than a port follows the bracket, as in "[::1]x", the whole text counts as the
  // host.
  const AuthorityCase cases[] = {
      {"http://Example.org:8080/x?q", true, "http", "Example.org:8080", "Example.org", "8080",
       "/x?q"},
      {"HTTPS://user:pw@host/", true, "https", "host", "host", std::nullopt, "/"},
      {"http://a@b@host:81#f", true, "http", "host:81", "host", "81", "#f"},
      {"http://host:/p", true, "http", "host:", "host", "", "/p"},
      {"http://[::1]:8080/p", true, "http", "[::1]:8080", "[::1]", "8080", "/p"},
      {"http://[::1]/p", true, "http", "[::1]", "[::1]", std::nullopt, "/p"},
      {"http://[::1]x/p", true, "http", "[::1]x", "[::1]x", std::nullopt, "/p"},
      {"chrome-extension://abc", true, "chrome-extension", "abc", "abc"},
      {"http://?q", true, "http", "", "", std::nullopt, "?q"},
      {"null", false},
      {"/priv/x", false},
      {"://host/", false},
  };
  for (const AuthorityCase& c : cases) {
    std::optional<Authority> authority = parseAuthority(c.url);
    ASSERT_EQ(authority.has_value(), c.absolute) << c.url;
    // A refused URL has no parts to compare; the assertion above has already settled that both
    // sides agree on this.
    if (!authority) continue;
    EXPECT_EQ(authority->scheme, c.scheme) << c.url;
    EXPECT_EQ(authority->hostAndPort, c.hostAndPort) << c.url;
    EXPECT_EQ(authority->host, c.host) << c.url;
    EXPECT_EQ(authority->port, c.port) << c.url;
    EXPECT_EQ(authority->rest, c.rest) << c.url;
  }
}

// A port that the scheme implies names the same site as no port at all.
TEST(UrlAuthority, SiteWithTheSchemesDefaultPort) {
  // A site is a canonical host with a port number, so "Host.:8080" becomes "host" and 8080. An
  // explicit port beats the scheme's own: https with ":80" stays 80. There is no site when the
  // port is zero or not a number, when the host is malformed, or when the scheme implies no known
  // port, as with ftp.
  const std::pair<const char*, std::optional<Site>> cases[] = {
      {"http://host/x", Site{"host", 80}},
      {"http://host:80/x", Site{"host", 80}},
      {"http://host:/x", Site{"host", 80}},
      {"https://host", Site{"host", 443}},
      {"https://host:443/", Site{"host", 443}},
      {"https://host:80/", Site{"host", 80}},
      {"http://Host.:8080", Site{"host", 8080}},
      {"http://[::1]:8080/p", Site{"[::1]", 8080}},
      {"ftp://host/x", std::nullopt},
      {"/x", std::nullopt},
      {"http://host:0/", std::nullopt},
      {"http://host:http/", std::nullopt},
      {"http://ho st/", std::nullopt},
  };
  for (const auto& [url, site] : cases) EXPECT_EQ(siteOfUrl(url), site) << url;
  // Compares the two results with each other, so the equality of the forms is checked apart from
  // the table's values.
  EXPECT_EQ(siteOfUrl("http://host:80/x"), siteOfUrl("http://host/x"));
  EXPECT_EQ(impliedPort("https"), 443u);
  EXPECT_EQ(impliedPort("http"), 80u);
}

// --- request paths ------------------------------------------------------------

struct PathCase {
  // The refusal is compared only in rows whose path is nullopt; rows with a path leave it at its
  // default.
  const char* uri;
  std::optional<std::string> path;  // nullopt: refused
  PathRefusal refusal = PathRefusal::NotAPath;
};

TEST(GatePaths, NormalizesOrRefuses) {
  // The order of steps matters here. The query is cut off first, so dots inside it cannot climb;
  // escapes are decoded next, and dot segments are resolved last. Thus "/a/%2e%2e/priv" becomes
  // "/a/../priv" and then "/priv". An encoded slash is refused, not decoded, because it would
  // change where segments end. A final ".." leaves a trailing slash: "/a/b/.." gives "/a/".
  const PathCase cases[] = {
      {"/", "/"},
      {"/priv", "/priv"},
      {"/priv/", "/priv/"},
      {"/priv?x=/../../y", "/priv"},
      {"//priv///x", "/priv/x"},
      {"/a/./b/../c", "/a/c"},
      {"/a/b/..", "/a/"},
      {"/a/%2e%2e/priv", "/priv"},  // decoded once, then resolved
      {"/%70riv/x", "/priv/x"},
      {"/a%20b", "/a b"},
      {"/%252F", "/%2F"},  // decoded once only
      {"http://Host:81/priv/x?q", "/priv/x"},
      {"/a%2Fb", std::nullopt, PathRefusal::EncodedSlash},
      {"/a%2fb", std::nullopt, PathRefusal::EncodedSlash},
      {"/a%00b", std::nullopt, PathRefusal::NulByte},
      {"/a%zzb", std::nullopt, PathRefusal::BadEscape},
      {"/a%2", std::nullopt, PathRefusal::BadEscape},
      {"/a%", std::nullopt, PathRefusal::BadEscape},
      {"/..", std::nullopt, PathRefusal::ClimbsAboveRoot},
      {"/a/../../priv", std::nullopt, PathRefusal::ClimbsAboveRoot},
      {"/%2e%2e/priv", std::nullopt, PathRefusal::ClimbsAboveRoot},
      {"priv", std::nullopt, PathRefusal::NotAPath},
      {"", std::nullopt, PathRefusal::NotAPath},
      {"*", std::nullopt, PathRefusal::NotAPath},
  };
  for (const PathCase& c : cases) {
    NormalPath normal = normalizeRequestPath(c.uri);
    EXPECT_EQ(normal.path, c.path) << c.uri;
    if (!c.path) {
      EXPECT_EQ(normal.refusal, c.refusal) << c.uri;
    }
  }
}

struct CoverCase {
  // A site of nullopt stands for a request whose host and port are not known; the loop passes it
  // on as a null pointer.
  const char* areaUrl;
  std::optional<Site> site;
  const char* path;
  bool covered;
};

TEST(GatePaths, AreaCoversOnSegmentBoundaryHostAndPort) {
  // Here "any" is an ordinary host name, not a wildcard. It shows that an area URL without a host
  // covers requests to whatever site was asked for.
  const Site any{"any", 80};
  // A path is covered when it equals the area's path or continues it at a slash, so "/priv" covers
  // "/priv/x" but not "/private"; a trailing slash on the area makes no difference. An area that
  // names a host needs the same host and port, and covers nothing when the site is unknown. An
  // area URL with an unreadable host or port also covers nothing, even if the site holds the very
  // same text.
  const CoverCase cases[] = {
      {"/priv", any, "/priv", true},
      {"/priv", any, "/priv/x", true},
      {"/priv", any, "/private", false},
      {"/priv", std::nullopt, "/priv", true},
      {"/priv/", any, "/priv", true},
      {"/priv/", any, "/private", false},
      {"/", any, "/anything", true},
      {"/a//b/", any, "/a/b/c", true},
      {"/my%20docs", any, "/my docs/x", true},
      {"http://example.com/priv", Site{"example.com", 80}, "/priv/x", true},
      {"http://example.com/priv", Site{"example.com", 8080}, "/priv/x", false},
      {"http://example.com:80/priv", Site{"example.com", 80}, "/priv/x", true},
      {"https://example.com:443/priv", Site{"example.com", 443}, "/priv/x", true},
      {"HTTP://Example.COM./priv", Site{"example.com", 80}, "/priv", true},
      {"http://example.com/priv", Site{"other.com", 80}, "/priv/x", false},
      {"http://example.com/priv", std::nullopt, "/priv/x", false},
      {"http://Example.com:8080/priv", Site{"example.com", 8080}, "/priv", true},
      {"http://example.com:08080/priv", Site{"example.com", 8080}, "/priv", true},
      {"http://example.com:8080/priv", Site{"example.com", 80}, "/priv", false},
      {"http://example.com:8080/priv", Site{"example.com", 8081}, "/priv", false},
      {"http://example.com:/priv", Site{"example.com", 80}, "/priv", true},
      {"http://user@example.com/priv", Site{"example.com", 80}, "/priv", true},
      {"https://example.com", Site{"example.com", 443}, "/x", true},
      {"https://example.com", Site{"example.com", 80}, "/x", false},
      {"http://[::1]:8080/p", Site{"[::1]", 8080}, "/p", true},
      {"http://example.com:http/priv", Site{"example.com", 80}, "/priv", false},
      {"http://exa mple.com/priv", Site{"exa mple.com", 80}, "/priv", false},
  };
  for (const CoverCase& c : cases) {
    EXPECT_EQ(covers(scopeOfAreaUrl(c.areaUrl), c.site ? &*c.site : nullptr, c.path), c.covered)
        << c.areaUrl << " " << (c.site ? c.site->host : "(no site)") << " " << c.path;
  }
}

TEST(GatePaths, HostsInCanonicalForm) {
  // Letters are lowered, inside brackets too, and a single trailing dot is dropped. Empty labels
  // are refused, so "secure.test.." fails where "secure.test." passes. Escapes are not decoded,
  // and a port is not accepted as part of the host.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Secure.Test", "secure.test"},
      {"secure.test.", "secure.test"},
      {"secure.test..", std::nullopt},
      {".secure.test", std::nullopt},
      {"secure..test", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"secure.test:80", std::nullopt},
      {"secure test", std::nullopt},
      {"se%63ure.test", std::nullopt},
      {"[::1]", "[::1]"},
      {"[FE80::1]", "[fe80::1]"},
      {"[::1", std::nullopt},
      {"[]", std::nullopt},
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
  };
  for (const auto& [host, canonical] : cases) EXPECT_EQ(canonicalHost(host), canonical) << host;
}

TEST(GatePaths, PortNumbers) {
  // Digits only, from 1 to 65535, with leading zeros allowed. The twenty-digit number checks that
  // a value too large for the integer type is refused and does not wrap round to a valid port.
  const std::pair<const char*, std::optional<unsigned>> cases[] = {
      {"80", 80u},           {"080", 80u},
      {"65535", 65535u},     {"65536", std::nullopt},
      {"0", std::nullopt},   {"", std::nullopt},
      {"+80", std::nullopt}, {"80.", std::nullopt},
      {" 80", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(portNumber(text), port) << text;
}

TEST(GatePaths, LongestCoveringAreaWins) {
  // The expected numbers below are positions in this list, so adding or moving an area changes
  // them.
  const std::vector<AreaUrl> areas = {{"root", "/"},
                                      {"priv", "/priv"},
                                      {"deep", "/priv/deep"},
                                      {"hosted", "http://h.example/priv"},
                                      {"other", "/privileged"}};
  const Site x{"x", 80};
  const Site h{"h.example", 80};
  // Root, "/priv" and "/priv/deep" all cover this path and the longest wins. In the next line
  // "/priv/deeper" is no longer within "/priv/deep", so the choice falls back to "/priv" at
  // position 1.
  EXPECT_EQ(coveringArea(areas, &x, "/priv/deep/1"), 2u);
  EXPECT_EQ(coveringArea(areas, &x, "/priv/deeper"), 1u);
  EXPECT_EQ(coveringArea(areas, &x, "/privileged/a"), 4u);
  EXPECT_EQ(coveringArea(areas, &x, "/pub"), 0u);
  EXPECT_EQ(coveringArea(areas, &h, "/priv/x"), 3u);  // a host wins a tie
  // With no root area in the list, a path outside "/priv" has no area at all.
  EXPECT_EQ(coveringArea({{"priv", "/priv"}}, &x, "/pub"), std::nullopt);
}

// The index must choose what a comparison with every area chooses, ties and
// odd URLs included.
TEST(GatePaths, IndexFindsTheAreaTheScanFinds) {
  // Several rows are ties on purpose. "/priv" and "/priv/" have the same scope, and so do the two
  // h.example rows without a port, once the host is lowered. Each area has its own name, so
  // comparing names shows exactly which row was chosen.
  const std::vector<AreaUrl> areas = {
      {"a-root", "/"},
      {"b-priv", "/priv"},
      {"c-priv-again", "/priv/"},
      {"d-deep", "/priv/deep"},
      {"e-hosted", "http://H.example/priv"},
      {"f-hosted-port", "http://h.example:8080/priv"},
      {"g-hosted-root", "https://h.example"},
      {"h-other", "/privileged"},
      {"i-unclean", "/a%zz"},
      {"j-dotted", "/x/./y/../z"},
      {"k-unreadable", "http://exa mple.com/"},
      {"l-v6", "http://[::1]:8080/p"},
      {"m-hosted-same", "http://h.example/priv"},
  };
  const AreaIndex index(areas);
  const std::optional<Site> sites[] = {std::nullopt,           Site{"x", 80},
                                       Site{"h.example", 80},  Site{"h.example", 8080},
                                       Site{"h.example", 443}, Site{"[::1]", 8080}};
  // These go in as paths already normalized, so "%zz" is plain text here and not a bad escape.
  // "/a%zzz" tests the segment boundary after the unclean area, as "/priv/deeper" does after the
  // deep one.
  const char* const paths[] = {
      "/",    "/priv",        "/priv/",  "/priv/deep/1", "/priv/deeper", "/privileged/a",
      "/pub", "/a%zz",        "/a%zz/b", "/a%zzz",       "/x/z",         "/x/z/",
      "/p/q", "/exa mple.com"};
  for (const std::optional<Site>& site : sites) {
    const Site* served = site ? &*site : nullptr;
    for (const char* path : paths) {
      // The plain scan serves as the reference. It returns a position and the index returns a
      // name, so the position is turned into a name before the two are compared.
      std::optional<std::size_t> scanned = coveringArea(areas, served, path);
      std::optional<std::string_view> expected;
      if (scanned) expected = areas[*scanned].name;
      EXPECT_EQ(index.covering(served, path), expected)
          << (site ? site->host + ":" + std::to_string(site->port) : "(no site)") << " " << path;
    }
  }
  // An index over no areas must answer with no area, also when the site is unknown.
  EXPECT_EQ(AreaIndex({}).covering(nullptr, "/x"), std::nullopt);
}

// --- access-control texts and the decision ---------------------------------------

TEST(GateDecision, AccessControlTextAdmitsItsMethods) {
  // An empty text or a lone "*" admits every method, but a "*" beside other words does not: "GET
  // *" refuses POST. Words are split at commas, blanks and tabs, compared whole and without regard
  // to case. GET does not bring HEAD with it, and a method the rules do not know, such as BREW, is
  // refused even when listed.
  struct Case {
    const char* acl;
    const char* method;
    bool admits;
  } cases[] = {
      {"", "DELETE", true},       {"*", "POST", true},          {" * ", "PUT", true},
      {"GET", "GET", true},       {"get", "GET", true},         {"GET", "POST", false},
      {"GET,POST", "POST", true}, {"GET , post", "POST", true}, {"GET\tHEAD", "HEAD", true},
      {"GET", "HEAD", false},     {"BREW", "BREW", false},      {"GET *", "POST", false},
      {"GETPOST", "GET", false},  {",", "GET", false},
  };
  for (const Case& c : cases) EXPECT_EQ(aclAdmits(c.acl, c.method), c.admits) << c.acl;
}

TEST(GateDecision, CredentialsCheckedOnlyWhenAnEntryNeedsThem) {
  // The last two values of an entry say whether its group exists and whether the user is a member.
  // The first entry opens GET to the public; the second, with its empty method text, admits any
  // method but only to staff.
  AreaFacts area{
      "a", {{1, std::string(kPublicGroup), "GET", true, false}, {2, "staff", "", true, true}}};
  // The callback counts its calls. The decision must ask for credentials only when an entry
  // depends on them, because asking may cost a password hash.
  int checks = 0;
  auto right = [&] {
    ++checks;
    return Credentials::Right;
  };
  Decision publicGet = decide(area, "GET", right);
  EXPECT_EQ(publicGet.status, 200);
  EXPECT_EQ(publicGet.entry, 1);
  EXPECT_FALSE(publicGet.userChecked);
  EXPECT_EQ(checks, 0);

  // The public entry lists only GET, so POST falls through to the staff entry. That one needs the
  // user, hence the single check.
  Decision staffPost = decide(area, "POST", right);
  EXPECT_EQ(staffPost.status, 200);
  EXPECT_EQ(staffPost.entry, 2);
  EXPECT_TRUE(staffPost.userChecked);
  EXPECT_EQ(checks, 1);
}

TEST(GateDecision, RefusalsSay401OnlyWhenCredentialsCouldHelp) {
  // The first row is a group that exists but does not have the user as a member; the second is a
  // group that no longer exists.
  const EntryRow staffGet{1, "staff", "GET", true, false};
  const EntryRow deletedGroup{1, "gone", "", false, false};
  // A 401 invites the browser to ask for a password, so it is right only if an entry admits the
  // method for an existing group and the credentials were absent or wrong. In the other rows a new
  // password would change nothing, or is not being looked at because of throttling, and the answer
  // is 403.
  struct Case {
    const char* what;
    std::vector<EntryRow> entries;
    const char* method;
    Credentials credentials;
    int status;
  } cases[] = {
      {"no credentials", {staffGet}, "GET", Credentials::Absent, 401},
      {"wrong password", {staffGet}, "GET", Credentials::Wrong, 401},
      {"right user, no member", {staffGet}, "GET", Credentials::Right, 403},
      {"throttled", {staffGet}, "GET", Credentials::Throttled, 403},
      {"method not listed", {staffGet}, "POST", Credentials::Absent, 403},
      {"group deleted", {deletedGroup}, "GET", Credentials::Absent, 403},
      {"no entries", {}, "GET", Credentials::Absent, 403},
  };
  for (const Case& c : cases) {
    AreaFacts area{"a", c.entries};
    EXPECT_EQ(decide(area, c.method, [&] { return c.credentials; }).status, c.status) << c.what;
  }
}

// --- Basic credentials ----------------------------------------------------------

std::string decode(std::string_view source, std::size_t limit = 99) {
  // The limit must not exceed the 100 bytes of this buffer, since the span is laid over it. The
  // result takes its length from the decoder's count, not from a terminating NUL.
  std::array<char, 100> target{};
  std::size_t n = base64Decode(source, std::span(target.data(), limit));
  return std::string(target.data(), n);
}

TEST(Base64Decode, DecodesUpToTheFirstByteOutsideTheAlphabet) {
  const Case cases[] = {
      {"YWUkaM59x0YpbvG0", "admin:secret"},
      {" \t YWUkaM59x0YpbvG0", "admin:secret"},  // leading blanks and tabs
      {"YWI=", "ab"},                            // one "=": two bytes
      {"YQ==", "a"},                             // two "=": one byte
      {"YWJj\nZGVm", "abc"},                     // a line break ends the text
      {"YWJjZ", "abc"},                          // a single last character gives nothing
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.input), c.expected) << c.input;
}

TEST(Base64Decode, StopsAtTheLimit) {
  // 150 bytes encode to 200 characters, far more than the limit lets through. 99 is a multiple of
  // three, so that cut falls between groups; the limit of 4 in the second check falls inside one,
  // where only the "d" of "def" still fits.
  std::string long64 = base64Encode(std::string(150, 'x'));
  EXPECT_EQ(decode(long64, 99), std::string(99, 'x'));
  EXPECT_EQ(decode("YWJjZGVm", 4), "abcd");
}

TEST(Base64Encode, PadsTheLastGroup) {
  // One byte left over takes two "=", two bytes take one, and a full group of three takes none.
  // Empty input gives empty text, with no padding.
  const Case cases[] = {{"", ""},
                        {"a", "YQ=="},
                        {"ab", "YWI="},
                        {"abc", "YWJj"},
                        {"admin:secret", "YWUkaM59x0YpbvG0"}};
  for (const Case& c : cases) EXPECT_EQ(base64Encode(c.input), c.expected) << c.input;
}

TEST(GateCredentials, BasicHeader) {
  // The user name ends at the first colon and may be empty. The scheme is matched without regard
  // to case, and more than one blank may follow it.
  struct Case {
    const char* header;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"Basic YWxpY2U6cHc=", {{"alice", "pw"}}},
      {"basic   YWxpY2U6cHc=", {{"alice", "pw"}}},
      {"Basic YWxpY2U6YTpi", {{"alice", "a:b"}}},  // the password may hold colons
      {"Basic OnB3", {{"", "pw"}}},
      {"Basic YWxpY2U=", std::nullopt},  // no colon
      {"Basic !!!!", std::nullopt},
      {"Basic YWxpY2U6cH", std::nullopt},  // not a whole base64 text
      {"Bearer YWxpY2U6cHc=", std::nullopt},
      {"Basic", std::nullopt},
      {"Basic YQphOnB3", std::nullopt},  // a line feed in the user name
  };
  for (const auto& c : cases) {
    std::optional<BasicCredentials> parsed = parseBasicAuthorization(c.header);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.header;
    if (parsed) {
      EXPECT_EQ(parsed->user, c.expected->first) << c.header;
      EXPECT_EQ(parsed->password.view(), c.expected->second) << c.header;
    }
  }
}

// A password is refused by the self-service page exactly when the gate could
// not read the header that carries it.
TEST(GateCredentials, WhatTheGateCanCarryAgreesWithItsReader) {
  // With "alice:" in front, 3060 bytes of password make 3066, which encode to 4088 characters, or
  // 4094 with "Basic ". One byte more starts a new group and gives 4098. The range therefore
  // covers both sides of the 4096-byte limit.
  for (std::size_t passwordSize = 3060; passwordSize < 3072; ++passwordSize) {
    std::string password(passwordSize, 'p');
    bool read = parseBasicAuthorization("Basic " + base64Encode("alice:" + password)).has_value();
    EXPECT_EQ(gateCanCarry("alice", password), read) << passwordSize;
  }
}

// The longest user name with the longest password it leaves room for fills
// the gate's 4096 bytes of header as far as whole Base64 goes; one byte
// more is refused.
TEST(GateCredentials, TheLongestUserNameStillSignsIn) {
  const std::string name(kLongestUserName, 'u');
  // After "Basic " there is room for 4088 characters of whole Base64 groups, which carry 3066
  // bytes. A name of 1024 and the colon leave 2041 for the password.
  const struct {
    std::size_t password;
    bool read;
  } cases[] = {{2041, true}, {2042, false}};
  for (const auto& c : cases) {
    std::string header = "Basic " + base64Encode(name + ":" + std::string(c.password, 'p'));
    std::optional<BasicCredentials> parsed = parseBasicAuthorization(header);
    ASSERT_EQ(parsed.has_value(), c.read) << header.size();
    if (parsed) {
      EXPECT_LE(header.size(), 4096u);
      EXPECT_EQ(parsed->user, name);
      EXPECT_EQ(parsed->password.view().size(), c.password);
    }
  }
}

// One reader, two forms: each header as the gate and as the sign-in read it.
TEST(GateCredentials, TheSignInKeepsItsOwnRulesOverTheSameReader) {
  using Pair = std::pair<std::string, std::string>;
  auto b64 = [](std::string_view text) { return base64Encode(text); };
  // The sign-in takes any scheme word, skips colons before the name, skips line breaks before the
  // password and ends it at the next one. So "::alice:pw" is alice with "pw" for the sign-in, but
  // an empty name with ":alice:pw" for the gate. The gate in turn accepts an empty name or
  // password and a name of 100 bytes, which the sign-in refuses. The NUL row gives its length of 9
  // explicitly, as the string would otherwise end at the NUL.
  const struct {
    std::string header;
    std::optional<Pair> signIn;  // nullopt: refused with `refusal`
    std::optional<Pair> gate;    // nullopt: refused
    SignInRefusal refusal = SignInRefusal::MissingUserOrPassword;
  } cases[] = {
      {"Basic " + b64("alice:pw"), Pair{"alice", "pw"}, Pair{"alice", "pw"}},
      {"Bearer " + b64("alice:pw"), Pair{"alice", "pw"}, std::nullopt},
      {"Basic \t " + b64("alice:pw"), Pair{"alice", "pw"}, std::nullopt},
      {"Basic " + b64("alice:pw") + "!!", Pair{"alice", "pw"}, std::nullopt},
      {"Basic " + b64("::alice:pw"), Pair{"alice", "pw"}, Pair{"", ":alice:pw"}},
      {"Basic " + b64("alice:\r\npw\nmore"), Pair{"alice", "pw"}, Pair{"alice", "\r\npw\nmore"}},
      {"Basic " + b64("a\nb:pw"), Pair{"a\nb", "pw"}, std::nullopt},
      {"Basic " + b64("alice:"), std::nullopt, Pair{"alice", ""}},
      {"Basic " + b64(":pw"), std::nullopt, Pair{"", "pw"}},
      {"Basic " + b64(std::string("al\0ice:pw", 9)), std::nullopt, std::nullopt},
      {"Basic " + b64(std::string(100, 'u') + ":pw"), std::nullopt,
       Pair{std::string(100, 'u'), "pw"}},
      {"Basic", std::nullopt, std::nullopt, SignInRefusal::NoBlank},
  };
  for (const auto& c : cases) {
    SignInCredentials signIn = readSignInCredentials(c.header);
    ASSERT_EQ(signIn.credentials.has_value(), c.signIn.has_value()) << c.header;
    if (signIn.credentials) {
      EXPECT_EQ(signIn.credentials->user, c.signIn->first) << c.header;
      EXPECT_EQ(signIn.credentials->password.view(), c.signIn->second) << c.header;
    } else {
      // The refusal has a meaning only when no credentials came back, so it is compared in this
      // branch alone.
      EXPECT_EQ(signIn.refusal, c.refusal) << c.header;
    }
    std::optional<BasicCredentials> gate = parseBasicAuthorization(c.header);
    ASSERT_EQ(gate.has_value(), c.gate.has_value()) << c.header;
    if (gate) {
      EXPECT_EQ(gate->user, c.gate->first) << c.header;
      EXPECT_EQ(gate->password.view(), c.gate->second) << c.header;
    }
  }
}

// --- the password check -------------------------------------------------------

TEST(PasswordCheck, SaysWhatItFound) {
  // Made afresh on each run, so the right and wrong rows go through real verification. "px"
  // differs from "pw" within the first eight characters, the only ones DES reads.
  const std::string hash = hashPassword("pw", PasswordScheme::Des).value();
  // A stored value of nullopt means that no user was found, which is a different outcome from a
  // user whose stored text is not a usable hash.
  const struct {
    const char* password;
    std::optional<std::string> stored;
    PasswordOutcome outcome;
    const char* reason;
  } cases[] = {
      {"pw", hash, PasswordOutcome::Right, "the password is right"},
      {"px", hash, PasswordOutcome::Wrong, "the password is wrong"},
      {"pw", std::nullopt, PasswordOutcome::NoSuchUser, "no such user"},
      {"pw", "!locked", PasswordOutcome::UnverifiableHash,
       "the stored hash is in no format this system can verify"},
  };
  // The check that makes an unknown name cost a hash says the same.
  const DecoyHash decoy(PasswordScheme::Sha512);
  // The decoy must be a real hash of the scheme asked for, or checking against it would not cost
  // what a check of that scheme costs.
  EXPECT_EQ(schemeOfHash(decoy.text()), PasswordScheme::Sha512);
  for (const auto& c : cases) {
    PasswordVerdict verdict = checkPassword(c.password, c.stored);
    EXPECT_EQ(verdict.outcome, c.outcome) << c.password << " " << c.stored.value_or("(none)");
    EXPECT_EQ(verdict.right(), c.outcome == PasswordOutcome::Right);
    EXPECT_EQ(verdict.reason(), c.reason);
    // Passing the decoy may change how long the check takes but not its outcome, so every row must
    // come out as it did without it.
    EXPECT_EQ(checkPassword(c.password, c.stored, decoy).outcome, c.outcome);
  }
  EXPECT_EQ(unverifiableHashNote("odd"),
            "the stored password hash of odd is in no format this system can verify");
}

}  // namespace
}  // namespace vantry::policy
