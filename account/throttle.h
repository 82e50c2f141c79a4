// Wrong passwords given to the self-service page, counted per namespace,
// user and client address, with the same rules as the gate's throttle. Each
// request is a process of its own, so the counts live in the database
// (table account_failures), not in memory.
#pragma once

#include <string_view>

namespace vantry {
class Session;
}

namespace vantry::account {

struct FailureKey {
  std::string_view ns;
  std::string_view user;
  std::string_view address;
};

struct ThrottleRules {
  long failures = 10;  // wrong passwords within the window that block the key
  long window = 300;   // seconds
  long block = 300;    // seconds
};

enum class FailureState {
  None,      // no wrong password counted
  Counting,  // some counted, not blocked
  Blocked,   // blocked at this time
};

// The key's state at `now` (seconds since the epoch).
FailureState failureState(Session& db, const FailureKey& key, long now);
// Counts a wrong password in a transaction of its own; forgets keys whose
// window and block have passed.
void recordFailure(Session& db, const FailureKey& key, long now, const ThrottleRules& rules = {});
// Forgets the key's wrong passwords after a right one.
void clearFailures(Session& db, const FailureKey& key);

}  // namespace vantry::account
