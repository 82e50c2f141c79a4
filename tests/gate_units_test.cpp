// The gate's own pure pieces: its responses, the memory of verified and
// wrong passwords, and the command line. The rules it applies are tested in
// policy_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gate/memory.h"
#include "gate/options.h"
#include "gate/response.h"
#include "gate/secrets.h"

namespace vantry::gate {
namespace {

using std::chrono::seconds;

// --- responses --------------------------------------------------------------------

TEST(GateDecision, RealmIsAQuotedStringWhateverTheName) {
  EXPECT_EQ(quotedRealm("Staff area"), "\"Staff area\"");
  EXPECT_EQ(quotedRealm("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quotedRealm("a\r\nSet-Cookie: x"), "\"a??Set-Cookie: x\"");
  Response refused{401, {{"WWW-Authenticate", "Basic realm=" + quotedRealm("x\ny")}}, ""};
  EXPECT_EQ(refused.render(),
            "Status: 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x?y\"\r\n\r\n");
}

// --- keyed hashes -----------------------------------------------------------------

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
