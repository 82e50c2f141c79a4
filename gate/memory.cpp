#include "gate/memory.h"

#include <algorithm>

namespace vantry::gate {

VerifiedPasswords::VerifiedPasswords(std::size_t capacity, std::chrono::seconds ttl)
    : capacity_(capacity), ttl_(ttl) {}

Digest VerifiedPasswords::keyOf(std::string_view ns, std::string_view user,
                                std::string_view storedHash, std::string_view password) const {
  return hash_({ns, user, storedHash, password});
}

bool VerifiedPasswords::contains(std::string_view ns, std::string_view user,
                                 std::string_view storedHash, std::string_view password,
                                 Clock::time_point now) {
  if (!enabled()) return false;
  Digest key = keyOf(ns, user, storedHash, password);
  std::lock_guard lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  if (found->second->expires <= now) {
    recent_.erase(found->second);
    index_.erase(found);
    return false;
  }
  recent_.splice(recent_.begin(), recent_, found->second);
  return true;
}

void VerifiedPasswords::remember(std::string_view ns, std::string_view user,
                                 std::string_view storedHash, std::string_view password,
                                 Clock::time_point now) {
  if (!enabled()) return;
  Digest key = keyOf(ns, user, storedHash, password);
  std::lock_guard lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) {
    found->second->expires = now + ttl_;
    recent_.splice(recent_.begin(), recent_, found->second);
    return;
  }
  while (index_.size() >= capacity_) {
    index_.erase(recent_.back().key);
    recent_.pop_back();
  }
  recent_.push_front({key, now + ttl_});
  index_.emplace(key, recent_.begin());
}

Throttle::Throttle(ThrottleSettings settings) : settings_(settings) {}

bool Throttle::blocked(std::string_view address, std::string_view user, Clock::time_point now) {
  if (settings_.failures == 0) return false;
  Digest key = hash_({address, user});
  std::lock_guard lock(mutex_);
  auto found = pairs_.find(key);
  return found != pairs_.end() && found->second.blockedUntil > now;
}

bool Throttle::failed(std::string_view address, std::string_view user, Clock::time_point now) {
  if (settings_.failures == 0) return false;
  Digest key = hash_({address, user});
  std::lock_guard lock(mutex_);
  auto found = pairs_.find(key);
  if (found == pairs_.end()) {
    makeRoom(now);
    found = pairs_.emplace(key, Pair{}).first;
  }
  Pair& pair = found->second;
  pair.lastSeen = now;
  std::erase_if(pair.failures, [&](Clock::time_point t) { return t + settings_.window <= now; });
  pair.failures.push_back(now);
  if (pair.failures.size() < settings_.failures) return false;
  pair.failures.clear();
  pair.blockedUntil = now + settings_.block;
  return true;
}

void Throttle::succeeded(std::string_view address, std::string_view user) {
  if (settings_.failures == 0) return;
  Digest key = hash_({address, user});
  std::lock_guard lock(mutex_);
  pairs_.erase(key);
}

// Called with the lock held, before a new pair is added: first forgets the
// pairs that neither block nor hold a failure within the window; if that
// frees nothing, the pair seen longest ago, a blocked one only when every
// pair is blocked (so that failures under many names do not lift a block).
void Throttle::makeRoom(Clock::time_point now) {
  if (pairs_.size() < settings_.capacity) return;
  std::erase_if(pairs_, [&](const auto& item) {
    const Pair& pair = item.second;
    return pair.blockedUntil <= now && pair.lastSeen + settings_.window <= now;
  });
  auto evictionOrder = [&](const auto& item) {
    return std::pair(item.second.blockedUntil > now, item.second.lastSeen);
  };
  while (!pairs_.empty() && pairs_.size() >= settings_.capacity) {
    auto first = std::min_element(pairs_.begin(), pairs_.end(), [&](const auto& a, const auto& b) {
      return evictionOrder(a) < evictionOrder(b);
    });
    pairs_.erase(first);
  }
}

}  // namespace vantry::gate
