// What the gate remembers between requests: passwords it has verified
// (under a keyed hash, never the password) and recent wrong passwords per
// client address and user. Both are bounded and shared by the workers.
#pragma once

#include <chrono>
#include <list>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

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

// Wrong passwords per (client address, user name).
class Throttle {
 public:
  explicit Throttle(ThrottleSettings settings);

  bool blocked(std::string_view address, std::string_view user, Clock::time_point now);
  // Counts a wrong password; true when the pair is blocked from now on.
  bool failed(std::string_view address, std::string_view user, Clock::time_point now);
  void succeeded(std::string_view address, std::string_view user);

 private:
  struct Pair {
    std::vector<Clock::time_point> failures;  // within the window, oldest first
    Clock::time_point blockedUntil{};
    Clock::time_point lastSeen{};
  };

  void makeRoom(Clock::time_point now);

  const ThrottleSettings settings_;
  const KeyedHash hash_;
  std::mutex mutex_;
  std::map<Digest, Pair> pairs_;
};

}  // namespace vantry::gate
