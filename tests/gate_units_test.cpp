// The gate's own pure pieces: its responses, the memory of verified and
// wrong passwords, and the command line. The rules it applies are tested in
// policy_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/log.h"
#include "gate/memory.h"
#include "gate/options.h"
#include "gate/response.h"
#include "gate/secrets.h"

namespace vantry::gate {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// --- responses --------------------------------------------------------------------

TEST(GateDecision, RealmIsAQuotedStringWhateverTheName) {
  // An ordinary name only gains the surrounding quotes; the blank inside needs no escape.
  EXPECT_EQ(quotedRealm("Staff area"), "\"Staff area\"");
  // Inside the quotes a double quote and a backslash each get a backslash in front, so neither can
  // end the string early or swallow the character after it.
  EXPECT_EQ(quotedRealm("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // CR and LF each turn into one question mark, hence two of them here. Left as they are, they
  // would end the header line and let the rest of the name be read as a header of its own.
  EXPECT_EQ(quotedRealm("a\r\nSet-Cookie: x"), "\"a??Set-Cookie: x\"");
  Response refused{401, {{"WWW-Authenticate", "Basic realm=" + quotedRealm("x\ny")}}, ""};
  // The status number brings its reason phrase along, and the empty line that closes the headers
  // is written even though the body is empty.
  EXPECT_EQ(refused.render(),
            "Status: 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x?y\"\r\n\r\n");
}

// --- keyed hashes -----------------------------------------------------------------

TEST(GateCredentials, KeyedHashSeparatesItsParts) {
  KeyedHash hash;
  // Within one object the same parts must hash alike, or nothing stored under a hash could be
  // found again.
  EXPECT_EQ(hash({"ab", "c"}), hash({"ab", "c"}));
  // Both lists join to "abc", so a hash over the plain concatenation would be equal. The
  // boundaries between parts have to go into it.
  EXPECT_NE(hash({"ab", "c"}), hash({"a", "bc"}));
  KeyedHash otherProcess;
  // A second object stands in for another process: equal parts hash differently there, so hashes
  // mean something only to the object that made them.
  EXPECT_NE(hash({"ab", "c"}), otherProcess({"ab", "c"}));
}

// --- what the gate remembers --------------------------------------------------------

TEST(GateMemory, VerifiedPasswordsMissOnAnyChangeAndExpire) {
  VerifiedPasswords cache(2, seconds(60));
  // Time is handed to every call, so the tests move the clock by adding to t0 and never sleep.
  Clock::time_point t0{};
  cache.remember("ns", "alice", "hash1", "pw", t0);
  // A hit does not renew the entry. This one succeeds at 59 seconds, yet the last check misses at
  // 60, because the lifetime runs from remember().
  EXPECT_TRUE(cache.contains("ns", "alice", "hash1", "pw", t0 + seconds(59)));
  EXPECT_FALSE(cache.contains("ns", "alice", "hash1", "pw2", t0));
  // The stored hash is part of the key: once a user's hash changes, the password verified against
  // the old one misses at once, without waiting for the entry to expire.
  EXPECT_FALSE(cache.contains("ns", "alice", "hash2", "pw", t0));
  EXPECT_FALSE(cache.contains("ns2", "alice", "hash1", "pw", t0));
  EXPECT_FALSE(cache.contains("ns", "bob", "hash1", "pw", t0));
  // The lifetime excludes its end: with 60 seconds, second 59 hits and second 60 misses.
  EXPECT_FALSE(cache.contains("ns", "alice", "hash1", "pw", t0 + seconds(60)));
}

TEST(GateMemory, VerifiedPasswordsBoundedLeastRecentlyUsedFirst) {
  VerifiedPasswords cache(2, seconds(60));
  Clock::time_point t0{};
  cache.remember("ns", "a", "h", "p", t0);
  cache.remember("ns", "b", "h", "p", t0);
  // The lookup itself moves a to the front. Without it a would be the oldest of the two entries,
  // and adding c would push out a instead of b.
  EXPECT_TRUE(cache.contains("ns", "a", "h", "p", t0));  // a is now the most recent
  cache.remember("ns", "c", "h", "p", t0);
  EXPECT_TRUE(cache.contains("ns", "a", "h", "p", t0));
  EXPECT_FALSE(cache.contains("ns", "b", "h", "p", t0));
  EXPECT_TRUE(cache.contains("ns", "c", "h", "p", t0));

  // A size of 0 and a lifetime of 0 each switch the cache off on their own, so an entry misses
  // even at the instant it was remembered.
  for (auto [size, ttl] : {std::pair{0, 60}, std::pair{10, 0}}) {
    VerifiedPasswords off(static_cast<std::size_t>(size), seconds(ttl));
    off.remember("ns", "a", "h", "p", t0);
    EXPECT_FALSE(off.contains("ns", "a", "h", "p", t0));
  }
}

TEST(GateMemory, ThrottleBlocksThePairForAWhile) {
  // The settings are, in order, the failures that start a block, the window they are counted in,
  // the length of the block, and the number of pairs remembered.
  Throttle throttle({3, seconds(300), seconds(300), 100});
  Clock::time_point t0{};
  EXPECT_FALSE(throttle.failed("1.1.1.1", "alice", t0));
  EXPECT_FALSE(throttle.failed("1.1.1.1", "alice", t0 + seconds(1)));
  EXPECT_FALSE(throttle.blocked("1.1.1.1", "alice", t0 + seconds(2)));
  // failed() returns true for the failure that starts the block, here the third of three. The two
  // before it return false and leave the pair unblocked.
  EXPECT_TRUE(throttle.failed("1.1.1.1", "alice", t0 + seconds(2)));
  EXPECT_TRUE(throttle.blocked("1.1.1.1", "alice", t0 + seconds(3)));
  // A block holds for address and user together: the same user from another address, or another
  // user from the same address, still gets through.
  EXPECT_FALSE(throttle.blocked("1.1.1.2", "alice", t0 + seconds(3)));
  EXPECT_FALSE(throttle.blocked("1.1.1.1", "bob", t0 + seconds(3)));
  // The block began with the third failure at second 2 and lasts 300 seconds, so at second 302 it
  // is already over.
  EXPECT_FALSE(throttle.blocked("1.1.1.1", "alice", t0 + seconds(302)));
}

TEST(GateMemory, ThrottleCountsOnlyWithinTheWindowAndForgetsOnSuccess) {
  Throttle throttle({2, seconds(300), seconds(300), 100});
  Clock::time_point t0{};
  throttle.failed("a", "u", t0);
  EXPECT_FALSE(throttle.failed("a", "u", t0 + seconds(300)));  // the first is out of the window
  // Without this call the failures at seconds 300 and 301 would be two within the window and reach
  // the limit of 2. The success clears the count, so the next failure is a first one again.
  throttle.succeeded("a", "u");
  EXPECT_FALSE(throttle.failed("a", "u", t0 + seconds(301)));

  // A limit of 0 failures turns the throttle off; it does not mean that every pair is blocked from
  // the start.
  Throttle off({0, seconds(300), seconds(300), 100});
  for (int i = 0; i < 20; ++i) off.failed("a", "u", t0);
  EXPECT_FALSE(off.blocked("a", "u", t0));
}

TEST(GateMemory, ThrottleStaysBoundedAndKeepsBlockedPairs) {
  Throttle throttle({2, seconds(300), seconds(300), 3});
  Clock::time_point t0{};
  throttle.failed("attacker", "alice", t0);
  // The second failure reaches the limit of 2, so alice is blocked until second 300 and takes one
  // of the three places.
  throttle.failed("attacker", "alice", t0);
  // Fifty names with one failure each compete for the other two places. At the end name48 and
  // name49 hold them, and alice has kept hers because her block still runs.
  for (int i = 0; i < 50; ++i) {
    throttle.failed("attacker", "name" + std::to_string(i), t0 + seconds(1 + i));
  }
  EXPECT_TRUE(throttle.blocked("attacker", "alice", t0 + seconds(60)));
  // The earlier failure of name49, at second 50, still counts, so this one is its second and
  // starts a block.
  EXPECT_TRUE(throttle.failed("attacker", "name49", t0 + seconds(60)));  // still remembered
  EXPECT_FALSE(throttle.failed("attacker", "name0", t0 + seconds(60)));  // forgotten
}

// What the throttle writes, kept for a test to read.
struct LogLines {
  std::vector<std::string> lines;
  // The sink keeps a pointer to this object, so the object must outlive whatever logs through it
  // and stay where it is. The tests therefore declare it ahead of the throttle. Each line is
  // copied, as a string_view does not own its text.
  LogSink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
  // Taking the lines also empties the store, so each check sees only what was written since the
  // one before.
  std::vector<std::string> take() { return std::exchange(lines, {}); }
};

TEST(GateMemory, ThrottleLogsABlockWhenItStartsAndWhenItEnds) {
  LogLines log;
  Throttle throttle({2, seconds(300), seconds(60), 100}, log.sink());
  Clock::time_point t0{};
  throttle.failed("192.0.2.7", "alice", t0);
  EXPECT_TRUE(log.take().empty()) << "a wrong password alone is not logged";
  throttle.failed("192.0.2.7", "alice", t0 + seconds(1));
  EXPECT_EQ(log.take(), std::vector<std::string>{"throttled from now on: user 'alice' from "
                                                 "192.0.2.7 after too many wrong passwords"});
  // Each refused request adds to the block's count without writing a line; the 25 turn up in the
  // line that ends the block.
  for (int i = 0; i < 25; ++i) EXPECT_TRUE(throttle.blocked("192.0.2.7", "alice", t0 + seconds(2)));
  EXPECT_TRUE(log.take().empty()) << "a refused request is not logged one by one";
  // The end is seen by the next request of anyone.
  EXPECT_FALSE(throttle.blocked("192.0.2.9", "bob", t0 + seconds(61)));
  EXPECT_EQ(log.take(), std::vector<std::string>{"throttle over: user 'alice' from 192.0.2.7, 25 "
                                                 "requests refused while it held"});
  // The end was already reported on bob's request, so alice's own next request must not report it
  // again.
  EXPECT_FALSE(throttle.blocked("192.0.2.7", "alice", t0 + seconds(62)));
  EXPECT_TRUE(log.take().empty());
}

TEST(GateMemory, ThrottleLogGrowsBoundedPerMinuteUnderAFlood) {
  LogLines log;
  constexpr unsigned kLogged = Throttle::kBlocksLoggedPerMinute;
  // With a limit of 1 each failure starts a block at once, and the large number of pairs keeps any
  // from being dropped for room, which would end blocks early.
  Throttle throttle({1, seconds(300), seconds(30), 100000}, log.sink());
  Clock::time_point t0{};
  // Three times as many blocks in one minute as get lines of their own.
  for (unsigned i = 0; i < 3 * kLogged; ++i) {
    throttle.failed("198.51.100.1", "name" + std::to_string(i), t0 + milliseconds(i));
  }
  std::vector<std::string> first = log.take();
  ASSERT_EQ(first.size(), kLogged);
  for (const std::string& line : first) EXPECT_TRUE(line.starts_with("throttled from now on: "));
  throttle.blocked("198.51.100.1", "name0", t0 + seconds(25));    // one refused, logged pair
  // The literal name must be one of those failed above and come after the first kLogged of them.
  // If the constant changes, check this, or the refused request expected in the last summary goes
  // missing.
  throttle.blocked("198.51.100.1", "name299", t0 + seconds(25));  // one refused, unlogged pair

  // A minute on, every block is over, and the requests that come end them:
  // the logged ones with a line each; the first request of the minute sums
  // up the blocks that had no line of their own.
  for (unsigned i = 0; i < 3 * kLogged; ++i) {
    throttle.blocked("198.51.100.1", "someone", t0 + seconds(61));
  }
  std::vector<std::string> second = log.take();
  // One end line for each block whose start was logged, plus the single summary.
  ASSERT_EQ(second.size(), kLogged + 1);
  auto endLine = [](unsigned name, int refused) {
    return "throttle over: user 'name" + std::to_string(name) + "' from 198.51.100.1, " +
           std::to_string(refused) + " requests refused while it held";
  };
  EXPECT_EQ(second.front(), endLine(0, 1));
  // Only the presence of the summary is checked, not its place among the end lines. It counts no
  // refused request yet, although name299 had one: refusals are added when their block ends, and
  // none of these ends had been seen.
  EXPECT_NE(std::find(second.begin(), second.end(),
                      "throttle, in the last minute, without lines of their own: " +
                          std::to_string(2 * kLogged) +
                          " more pairs blocked, 0 blocks over, 0 requests refused in those"),
            second.end());
  EXPECT_EQ(second.back(), endLine(kLogged - 1, 0));
  // Their ends are summed up with the next minute.
  throttle.blocked("198.51.100.1", "someone", t0 + seconds(122));
  // Now the ends of the 2 * kLogged unlogged blocks are counted, and with them the one request
  // refused to name299.
  EXPECT_EQ(log.take(), std::vector<std::string>{
                            "throttle, in the last minute, without lines of their own: 0 more "
                            "pairs blocked, " +
                            std::to_string(2 * kLogged) +
                            " blocks over, 1 requests refused in "
                            "those"});
}

TEST(GateLog, LinesAClientCanCauseAreBoundedPerMinute) {
  LogLines log;
  LineBudget notes(3, log.sink());
  Clock::time_point t0{};
  // Ten notes fall in the first ten seconds: three use up the budget and seven are only counted.
  for (int i = 0; i < 10; ++i) notes.log("note " + std::to_string(i), t0 + seconds(i));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"note 0", "note 1", "note 2"}));
  // Second 60 opens a new minute, and its first line carries the count of those left out. The
  // count then starts again from zero, so the next line is plain.
  notes.log("later", t0 + seconds(60));
  EXPECT_EQ(log.take(),
            std::vector<std::string>{"later (and 7 lines like it left out before this one)"});
  notes.log("again", t0 + seconds(61));
  EXPECT_EQ(log.take(), std::vector<std::string>{"again"});
}

TEST(GateMemory, ThrottleMakesRoomFromTheLeastRecentlyFailedPair) {
  LogLines log;
  Throttle throttle({3, seconds(300), seconds(300), 3}, log.sink());
  Clock::time_point t0{};
  throttle.failed("a", "first", t0);
  throttle.failed("a", "second", t0 + seconds(1));
  throttle.failed("a", "third", t0 + seconds(2));
  throttle.failed("a", "third", t0 + seconds(2));
  throttle.failed("a", "first", t0 + seconds(3));   // now the most recent
  throttle.failed("a", "fourth", t0 + seconds(4));  // full: "second" goes
  EXPECT_TRUE(throttle.failed("a", "first", t0 + seconds(5))) << "kept its two failures";
  // Two failures do not protect a pair: "third" failed last at second 2, longest ago of those not
  // blocked, so it makes room although "fourth" has only one.
  EXPECT_FALSE(throttle.failed("a", "second", t0 + seconds(6)));  // "third" goes
  // Had the failure at second 1 survived, this would be the third and start a block.
  EXPECT_FALSE(throttle.failed("a", "second", t0 + seconds(7))) << "counted afresh";
  EXPECT_FALSE(throttle.failed("a", "third", t0 + seconds(8))) << "lost its two failures";

  // Only when every pair is blocked does a block go, the one that would end first.
  Throttle blockedOnly({1, seconds(300), seconds(300), 2}, log.sink());
  blockedOnly.failed("a", "early", t0);
  blockedOnly.failed("a", "late", t0 + seconds(1));
  // Drops the lines about the two blocks starting, so that the first line read below is the one
  // about making room.
  log.take();
  blockedOnly.blocked("a", "early", t0 + seconds(2));
  // Both places are held by blocked pairs. The block of "early" ends at second 300 and that of
  // "late" at 301, so "early" goes.
  blockedOnly.failed("a", "new", t0 + seconds(3));
  EXPECT_FALSE(blockedOnly.blocked("a", "early", t0 + seconds(4)));
  EXPECT_TRUE(blockedOnly.blocked("a", "late", t0 + seconds(4)));
  std::vector<std::string> lines = log.take();
  // Stops the test here if nothing was logged, since front() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(),
            "throttle over early, to make room for new pairs: user 'early' from a, 1 requests "
            "refused while it held");
}

// --- the command line ----------------------------------------------------------------

TEST(GateOptions, ReadsEveryOption) {
  // Values are given both ways, after an equals sign and as the next argument, and both must be
  // understood.
  Options o = parseOptions({"--listen", "unix:/run/g.sock", "--threads=4", "--cache-ttl", "60",
                            "--cache-size", "0", "--throttle-failures", "5", "--throttle-window",
                            "120", "--throttle-block=30", "--socket-mode", "660"});
  EXPECT_EQ(o.listen, "unix:/run/g.sock");
  EXPECT_EQ(o.threads, 4u);
  EXPECT_EQ(o.settings.cacheTtl, seconds(60));
  // Zero is a valid cache size, while zero threads are refused in the next test.
  EXPECT_EQ(o.settings.cacheSize, 0u);
  EXPECT_EQ(o.settings.throttle.failures, 5u);
  EXPECT_EQ(o.settings.throttle.window, seconds(120));
  EXPECT_EQ(o.settings.throttle.block, seconds(30));
  // The mode is read as octal, as chmod does: "660" gives 0660, which is 432 in decimal.
  EXPECT_EQ(o.socketMode, 0660u);
  EXPECT_TRUE(parseOptions({"--help"}).help);
}

TEST(GateOptions, RefusesWhatItCannotRead) {
  // Among these are an option without its value, numbers out of range or not plain digits, and a
  // mode with digits that octal lacks. An empty value counts as an error as well, and so does a
  // word without dashes.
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
