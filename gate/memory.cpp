#include "gate/memory.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

namespace {

constexpr std::size_t kLoggedNameBytes = 64;
// Pairs that one call ends or forgets at most, from each list: more than the
// one pair a call adds, so the lists keep up, and never a long pause for the
// request that happens to come when many pairs run out at once.
constexpr int kExpiredPerCall = 16;

std::string shortened(std::string_view text) {
  if (text.size() <= kLoggedNameBytes) return std::string(text);
  return std::string(text.substr(0, kLoggedNameBytes)) + "...";
}

}  // namespace

std::size_t Throttle::DigestHash::operator()(const Digest& digest) const {
  // The digest is a keyed hash already: any of its bytes will do.
  std::size_t value = 0;
  std::memcpy(&value, digest.data(), sizeof value);
  return value;
}

Throttle::Throttle(ThrottleSettings settings, LogSink log)
    : settings_(settings), log_(std::move(log)) {
  if (settings_.failures > 0) index_.reserve(settings_.capacity);
}

bool Throttle::blocked(std::string_view address, std::string_view user, Clock::time_point now) {
  if (settings_.failures == 0) return false;
  Digest key = hash_({address, user});
  Lines lines;
  bool result = false;
  {
    std::lock_guard lock(mutex_);
    expire(now, lines);
    auto found = index_.find(key);
    if (found != index_.end() && found->second->blocked && found->second->blockedUntil > now) {
      ++found->second->refused;
      result = true;
    }
  }
  emit(lines);
  return result;
}

bool Throttle::failed(std::string_view address, std::string_view user, Clock::time_point now) {
  if (settings_.failures == 0) return false;
  Digest key = hash_({address, user});
  Lines lines;
  bool nowBlocked = false;
  {
    std::lock_guard lock(mutex_);
    expire(now, lines);
    auto found = index_.find(key);
    if (found == index_.end()) {
      makeRoom(now, lines);
      open_.emplace_front().key = key;
      found = index_.emplace(key, open_.begin()).first;
    }
    Pairs::iterator pair = found->second;
    if (pair->blocked && pair->blockedUntil <= now) reopen(pair, lines);
    pair->lastSeen = now;
    std::erase_if(pair->failures, [&](Clock::time_point t) { return t + settings_.window <= now; });
    pair->failures.push_back(now);
    if (!pair->blocked) open_.splice(open_.begin(), open_, pair);
    if (pair->failures.size() >= settings_.failures) {
      pair->failures.clear();
      pair->blockedUntil = now + settings_.block;
      // The latest end of all: the back of the blocked list.
      blocked_.splice(blocked_.end(), pair->blocked ? blocked_ : open_, pair);
      if (!pair->blocked) {
        pair->blocked = true;
        startBlock(*pair, address, user, lines);
      }
      nowBlocked = true;
    }
  }
  emit(lines);
  return nowBlocked;
}

void Throttle::succeeded(std::string_view address, std::string_view user) {
  if (settings_.failures == 0) return;
  Digest key = hash_({address, user});
  Lines lines;
  {
    std::lock_guard lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) return;
    Pairs::iterator pair = found->second;
    if (pair->blocked) endBlock(*pair, "", lines);
    forget(pair->blocked ? blocked_ : open_, pair);
  }
  emit(lines);
}

// With the lock held: ends the blocks whose time is over and forgets the
// open pairs that hold no failure within the window; each from the end of
// its list where the oldest are, so only what goes is looked at.
void Throttle::expire(Clock::time_point now, Lines& lines) {
  for (int i = 0; i < kExpiredPerCall && !blocked_.empty(); ++i) {
    if (blocked_.front().blockedUntil > now) break;
    endBlock(blocked_.front(), "", lines);
    forget(blocked_, blocked_.begin());
  }
  for (int i = 0; i < kExpiredPerCall && !open_.empty(); ++i) {
    if (open_.back().lastSeen + settings_.window > now) break;
    forget(open_, std::prev(open_.end()));
  }
  rollMinute(now, lines);
}

// With the lock held: a pair whose block is over, not yet ended by expire,
// gets a wrong password again; its block ends, and it counts afresh.
void Throttle::reopen(Pairs::iterator pair, Lines& lines) {
  endBlock(*pair, "", lines);
  pair->blocked = pair->logged = false;
  pair->refused = 0;
  pair->who.clear();
  open_.splice(open_.begin(), blocked_, pair);
}

// With the lock held, before a new pair is added: the open pair whose last
// failure is the oldest goes, a blocked one only when every pair is blocked.
void Throttle::makeRoom(Clock::time_point now, Lines& lines) {
  while (!index_.empty() && index_.size() >= settings_.capacity) {
    if (!open_.empty()) {
      forget(open_, std::prev(open_.end()));
      continue;
    }
    bool over = blocked_.front().blockedUntil <= now;
    endBlock(blocked_.front(), over ? "" : " early, to make room for new pairs", lines);
    forget(blocked_, blocked_.begin());
  }
}

void Throttle::forget(Pairs& list, Pairs::iterator pair) {
  index_.erase(pair->key);
  list.erase(pair);
}

void Throttle::startBlock(Pair& pair, std::string_view address, std::string_view user,
                          Lines& lines) {
  pair.refused = 0;
  pair.logged = startsLogged_ < kBlocksLoggedPerMinute;
  if (!pair.logged) {
    ++startsUnlogged_;
    return;
  }
  ++startsLogged_;
  pair.who = "user '" + shortened(user) + "' from " + shortened(address);
  lines.push_back("throttled from now on: " + pair.who + " after too many wrong passwords");
}

void Throttle::endBlock(const Pair& pair, std::string_view how, Lines& lines) {
  if (!pair.logged) {
    ++endsUnlogged_;
    refusedUnlogged_ += pair.refused;
    return;
  }
  lines.push_back("throttle over" + std::string(how) + ": " + pair.who + ", " +
                  std::to_string(pair.refused) + " requests refused while it held");
}

// A new minute of the log's budget; the blocks of the last one that had no
// lines of their own are summed up in one.
void Throttle::rollMinute(Clock::time_point now, Lines& lines) {
  if (minuteStart_ && now - *minuteStart_ < std::chrono::minutes(1)) return;
  if (startsUnlogged_ > 0 || endsUnlogged_ > 0) {
    lines.push_back("throttle, in the last minute, without lines of their own: " +
                    std::to_string(startsUnlogged_) + " more pairs blocked, " +
                    std::to_string(endsUnlogged_) + " blocks over, " +
                    std::to_string(refusedUnlogged_) + " requests refused in those");
  }
  minuteStart_ = now;
  startsLogged_ = 0;
  startsUnlogged_ = endsUnlogged_ = refusedUnlogged_ = 0;
}

void Throttle::emit(const Lines& lines) const {
  for (const std::string& line : lines) log_(line);
}

}  // namespace vantry::gate
