// What the gate remembers between requests: passwords it has verified
// (under a keyed hash, never the password) and recent wrong passwords per
// client address and user. Both are bounded and shared by the workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gate/log.h"
#include "gate/secrets.h"

namespace vantry::gate {

using Clock = std::chrono::steady_clock;

// Verified passwords: the key covers the namespace, the user, the stored
// hash and the typed password, so a changed password or hash misses at once.
// Only successes are remembered.
class VerifiedPasswords {
 public:
  // `capacity` 0 or `ttl` 0 remembers nothing.
  VerifiedPasswords(std::size_t capacity, std::chrono::seconds ttl);

  bool contains(std::string_view ns, std::string_view user, std::string_view storedHash,
                std::string_view password, Clock::time_point now);
  void remember(std::string_view ns, std::string_view user, std::string_view storedHash,
                std::string_view password, Clock::time_point now);

 private:
  bool enabled() const { return capacity_ > 0 && ttl_.count() > 0; }
  Digest keyOf(std::string_view ns, std::string_view user, std::string_view storedHash,
               std::string_view password) const;

  struct Entry {
    Digest key;
    Clock::time_point expires;
  };

  const std::size_t capacity_;
  const std::chrono::seconds ttl_;
  const KeyedHash hash_;
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::map<Digest, std::list<Entry>::iterator> index_;
};

struct ThrottleSettings {
  unsigned failures = 10;  // wrong passwords that block a pair; 0: never block
  std::chrono::seconds window{300};
  std::chrono::seconds block{300};
  std::size_t capacity = 100000;  // pairs remembered at most
};

// Wrong passwords per (client address, user name). A pair with `failures`
// wrong passwords within the window is refused for the block's time.
//
// The log gets one line when a block starts and one when it ends, with the
// requests refused meanwhile; at most kBlocksLoggedPerMinute blocks a minute
// get lines of their own, the rest one line of sums a minute. An end is seen
// by the first call after it.
//
// Every call costs O(1), however many pairs are held: the pairs sit in a
// hash table and in one of two lists, the open ones by their last failure
// (the least recent goes first when the table is full, or when it holds no
// failure within the window) and the blocked ones by the end of their block
// (taken off the front as time passes, a few at each call). A blocked pair
// goes only when every pair held is blocked, so that failures under many
// invented names do not lift a block.
class Throttle {
 public:
  static constexpr unsigned kBlocksLoggedPerMinute = 100;

  explicit Throttle(ThrottleSettings settings, LogSink log = logLine);

  // Whether the pair is blocked; a blocked pair's request is counted as refused.
  bool blocked(std::string_view address, std::string_view user, Clock::time_point now);
  // Counts a wrong password; true when the pair is blocked from now on.
  bool failed(std::string_view address, std::string_view user, Clock::time_point now);
  void succeeded(std::string_view address, std::string_view user);

 private:
  struct Pair {
    Digest key;
    std::vector<Clock::time_point> failures;  // within the window, oldest first
    Clock::time_point lastSeen{};
    Clock::time_point blockedUntil{};
    bool blocked = false;       // in blocked_, else in open_
    bool logged = false;        // its block's start has a line of its own
    std::uint64_t refused = 0;  // requests refused in its block
    std::string who;            // for the line at its block's end, when logged
  };
  using Pairs = std::list<Pair>;
  struct DigestHash {
    std::size_t operator()(const Digest& digest) const;
  };
  using Lines = std::vector<std::string>;

  void expire(Clock::time_point now, Lines& lines);
  void makeRoom(Clock::time_point now, Lines& lines);
  void reopen(Pairs::iterator pair, Lines& lines);
  void startBlock(Pair& pair, std::string_view address, std::string_view user, Lines& lines);
  void endBlock(const Pair& pair, std::string_view how, Lines& lines);
  void forget(Pairs& list, Pairs::iterator pair);
  void rollMinute(Clock::time_point now, Lines& lines);
  void emit(const Lines& lines) const;

  const ThrottleSettings settings_;
  const LogSink log_;
  const KeyedHash hash_;
  std::mutex mutex_;
  Pairs open_;     // most recent failure first
  Pairs blocked_;  // earliest end first
  std::unordered_map<Digest, Pairs::iterator, DigestHash> index_;
  // The log's budget for the current minute.
  std::optional<Clock::time_point> minuteStart_;
  unsigned startsLogged_ = 0;
  std::uint64_t startsUnlogged_ = 0;
  std::uint64_t endsUnlogged_ = 0;
  std::uint64_t refusedUnlogged_ = 0;
};

}  // namespace vantry::gate
