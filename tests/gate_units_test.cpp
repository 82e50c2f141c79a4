// The gate's pure pieces: request paths and area URLs, access-control texts,
// the decision over entries, Basic credentials, the memory of verified and
// wrong passwords, and the command line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gate/authorizer.h"
#include "gate/decision.h"
#include "gate/memory.h"
#include "gate/options.h"
#include "gate/paths.h"
#include "gate/secrets.h"

namespace vantry::gate {
namespace {

using std::chrono::seconds;

// --- request paths ------------------------------------------------------------

struct PathCase {
  const char* uri;
  std::optional<std::string> path;  // nullopt: refused
  PathRefusal refusal = PathRefusal::NotAPath;
};

TEST(GatePaths, NormalizesOrRefuses) {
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
  const char* areaUrl;
  std::optional<Site> site;
  const char* path;
  bool covered;
};

TEST(GatePaths, AreaCoversOnSegmentBoundaryHostAndPort) {
  const Site any{"any", 80};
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
  const std::vector<AreaUrl> areas = {{"root", "/"},
                                      {"priv", "/priv"},
                                      {"deep", "/priv/deep"},
                                      {"hosted", "http://h.example/priv"},
                                      {"other", "/privileged"}};
  const Site x{"x", 80};
  const Site h{"h.example", 80};
  EXPECT_EQ(coveringArea(areas, &x, "/priv/deep/1"), 2u);
  EXPECT_EQ(coveringArea(areas, &x, "/priv/deeper"), 1u);
  EXPECT_EQ(coveringArea(areas, &x, "/privileged/a"), 4u);
  EXPECT_EQ(coveringArea(areas, &x, "/pub"), 0u);
  EXPECT_EQ(coveringArea(areas, &h, "/priv/x"), 3u);  // a host wins a tie
  EXPECT_EQ(coveringArea({{"priv", "/priv"}}, &x, "/pub"), std::nullopt);
}

// --- access-control texts and the decision ---------------------------------------

TEST(GateDecision, AccessControlTextAdmitsItsMethods) {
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
  AreaFacts area{
      "a", {{1, std::string(kPublicGroup), "GET", true, false}, {2, "staff", "", true, true}}};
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

  Decision staffPost = decide(area, "POST", right);
  EXPECT_EQ(staffPost.status, 200);
  EXPECT_EQ(staffPost.entry, 2);
  EXPECT_TRUE(staffPost.userChecked);
  EXPECT_EQ(checks, 1);
}

TEST(GateDecision, RefusalsSay401OnlyWhenCredentialsCouldHelp) {
  const EntryRow staffGet{1, "staff", "GET", true, false};
  const EntryRow deletedGroup{1, "gone", "", false, false};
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

TEST(GateDecision, RealmIsAQuotedStringWhateverTheName) {
  EXPECT_EQ(quotedRealm("Staff area"), "\"Staff area\"");
  EXPECT_EQ(quotedRealm("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quotedRealm("a\r\nSet-Cookie: x"), "\"a??Set-Cookie: x\"");
  Response refused{401, {{"WWW-Authenticate", "Basic realm=" + quotedRealm("x\ny")}}, ""};
  EXPECT_EQ(refused.render(),
            "Status: 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x?y\"\r\n\r\n");
}

// --- credentials ------------------------------------------------------------------

TEST(GateCredentials, BasicHeader) {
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

TEST(GateCredentials, KeyedHashSeparatesItsParts) {
  KeyedHash hash;
  EXPECT_EQ(hash({"ab", "c"}), hash({"ab", "c"}));
  EXPECT_NE(hash({"ab", "c"}), hash({"a", "bc"}));
  KeyedHash otherProcess;
  EXPECT_NE(hash({"ab", "c"}), otherProcess({"ab", "c"}));
}

// --- what the gate remembers --------------------------------------------------------

TEST(GateMemory, VerifiedPasswordsMissOnAnyChangeAndExpire) {
  VerifiedPasswords cache(2, seconds(60));
  Clock::time_point t0{};
  cache.remember("ns", "alice", "hash1", "pw", t0);
  EXPECT_TRUE(cache.contains("ns", "alice", "hash1", "pw", t0 + seconds(59)));
  EXPECT_FALSE(cache.contains("ns", "alice", "hash1", "pw2", t0));
  EXPECT_FALSE(cache.contains("ns", "alice", "hash2", "pw", t0));
  EXPECT_FALSE(cache.contains("ns2", "alice", "hash1", "pw", t0));
  EXPECT_FALSE(cache.contains("ns", "bob", "hash1", "pw", t0));
  EXPECT_FALSE(cache.contains("ns", "alice", "hash1", "pw", t0 + seconds(60)));
}

TEST(GateMemory, VerifiedPasswordsBoundedLeastRecentlyUsedFirst) {
  VerifiedPasswords cache(2, seconds(60));
  Clock::time_point t0{};
  cache.remember("ns", "a", "h", "p", t0);
  cache.remember("ns", "b", "h", "p", t0);
  EXPECT_TRUE(cache.contains("ns", "a", "h", "p", t0));  // a is now the most recent
  cache.remember("ns", "c", "h", "p", t0);
  EXPECT_TRUE(cache.contains("ns", "a", "h", "p", t0));
  EXPECT_FALSE(cache.contains("ns", "b", "h", "p", t0));
  EXPECT_TRUE(cache.contains("ns", "c", "h", "p", t0));

  for (auto [size, ttl] : {std::pair{0, 60}, std::pair{10, 0}}) {
    VerifiedPasswords off(static_cast<std::size_t>(size), seconds(ttl));
    off.remember("ns", "a", "h", "p", t0);
    EXPECT_FALSE(off.contains("ns", "a", "h", "p", t0));
  }
}

TEST(GateMemory, ThrottleBlocksThePairForAWhile) {
  Throttle throttle({3, seconds(300), seconds(300), 100});
  Clock::time_point t0{};
  EXPECT_FALSE(throttle.failed("1.1.1.1", "alice", t0));
  EXPECT_FALSE(throttle.failed("1.1.1.1", "alice", t0 + seconds(1)));
  EXPECT_FALSE(throttle.blocked("1.1.1.1", "alice", t0 + seconds(2)));
  EXPECT_TRUE(throttle.failed("1.1.1.1", "alice", t0 + seconds(2)));
  EXPECT_TRUE(throttle.blocked("1.1.1.1", "alice", t0 + seconds(3)));
  EXPECT_FALSE(throttle.blocked("1.1.1.2", "alice", t0 + seconds(3)));
  EXPECT_FALSE(throttle.blocked("1.1.1.1", "bob", t0 + seconds(3)));
  EXPECT_FALSE(throttle.blocked("1.1.1.1", "alice", t0 + seconds(302)));
}

TEST(GateMemory, ThrottleCountsOnlyWithinTheWindowAndForgetsOnSuccess) {
  Throttle throttle({2, seconds(300), seconds(300), 100});
  Clock::time_point t0{};
  throttle.failed("a", "u", t0);
  EXPECT_FALSE(throttle.failed("a", "u", t0 + seconds(300)));  // the first is out of the window
  throttle.succeeded("a", "u");
  EXPECT_FALSE(throttle.failed("a", "u", t0 + seconds(301)));

  Throttle off({0, seconds(300), seconds(300), 100});
  for (int i = 0; i < 20; ++i) off.failed("a", "u", t0);
  EXPECT_FALSE(off.blocked("a", "u", t0));
}

TEST(GateMemory, ThrottleStaysBoundedAndKeepsBlockedPairs) {
  Throttle throttle({2, seconds(300), seconds(300), 3});
  Clock::time_point t0{};
  throttle.failed("attacker", "alice", t0);
  throttle.failed("attacker", "alice", t0);
  for (int i = 0; i < 50; ++i) {
    throttle.failed("attacker", "name" + std::to_string(i), t0 + seconds(1 + i));
  }
  EXPECT_TRUE(throttle.blocked("attacker", "alice", t0 + seconds(60)));
  EXPECT_TRUE(throttle.failed("attacker", "name49", t0 + seconds(60)));  // still remembered
  EXPECT_FALSE(throttle.failed("attacker", "name0", t0 + seconds(60)));  // forgotten
}

// --- the command line ----------------------------------------------------------------

TEST(GateOptions, ReadsEveryOption) {
  Options o = parseOptions({"--listen", "unix:/run/g.sock", "--threads=4", "--cache-ttl", "60",
                            "--cache-size", "0", "--throttle-failures", "5", "--throttle-window",
                            "120", "--throttle-block=30", "--socket-mode", "660"});
  EXPECT_EQ(o.listen, "unix:/run/g.sock");
  EXPECT_EQ(o.threads, 4u);
  EXPECT_EQ(o.settings.cacheTtl, seconds(60));
  EXPECT_EQ(o.settings.cacheSize, 0u);
  EXPECT_EQ(o.settings.throttle.failures, 5u);
  EXPECT_EQ(o.settings.throttle.window, seconds(120));
  EXPECT_EQ(o.settings.throttle.block, seconds(30));
  EXPECT_EQ(o.socketMode, 0660u);
  EXPECT_TRUE(parseOptions({"--help"}).help);
}

TEST(GateOptions, RefusesWhatItCannotRead) {
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--threads"},
      {"--threads", "0"},
      {"--threads", "two"},
      {"--cache-ttl", "-1"},
      {"--cache-size", "1e3"},
      {"--socket-mode", "999"},
      {"--listen="},
      {"listen"},
  };
  for (const auto& args : bad) EXPECT_THROW(parseOptions(args), OptionError) << args[0];
}

}  // namespace
}  // namespace vantry::gate
