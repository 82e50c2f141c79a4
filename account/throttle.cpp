/*
 * Limits password guessing with one database row per namespace, user and address. Checking a key
 * only reads its row; a wrong password raises the count or opens a new window, and sets the end of
 * a block once the limit is reached; a right one deletes the row. The caller supplies the time.
 */
#include "account/throttle.h"

#include "client/session.h"

namespace vantry::account {

FailureState failureState(Session& db, const FailureKey& key, long now) {
  std::unique_ptr<KelvoResult> found = db.select(
      "select blocked_until from account_failures where namespace='%s' and uname='%s'"
      " and address='%s'",
      {key.ns, key.user, key.address});
  KelvoRow row = kelvoFetchRow(*found);
  if (!row) return FailureState::None;
  // A block until 1300 still holds at 1299 and is over at 1300.
  return row->number(0) > now ? FailureState::Blocked : FailureState::Counting;
}

void recordFailure(Session& db, const FailureKey& key, long now, const ThrottleRules& rules) {
  ScopedTransaction transaction(db);
  // Both times must have passed: deleting by window alone would lift a block that is still
  // running.
  db.run("delete from account_failures where window_start < %d and blocked_until < %d",
         {now - rules.window, now});
  std::unique_ptr<KelvoResult> found = db.select(
      "select failures, window_start from account_failures where namespace='%s' and uname='%s'"
      " and address='%s' for update",
      {key.ns, key.user, key.address});
  KelvoRow row = kelvoFetchRow(*found);
  long failures = 1;
  long windowStart = now;
  // The window runs from its first failure: with 300 seconds and a start at 1000, a failure at
  // 1299 is added, one at 1300 starts again at 1.
  if (row && now - row->number(1) < rules.window) {
    failures = row->number(0) + 1;
    windowStart = row->number(1);
  }
  long blockedUntil = failures >= rules.failures ? now + rules.block : 0;
  if (row) {
    db.run(
        "update account_failures set failures=%d, window_start=%d, blocked_until=%d"
        " where namespace='%s' and uname='%s' and address='%s'",
        {failures, windowStart, blockedUntil, key.ns, key.user, key.address});
  } else {
    // Two wrong passwords at once: the second insert finds the row there and
    // leaves it, one failure uncounted.
    db.run(
        "insert into account_failures (namespace,uname,address,failures,window_start,"
        "blocked_until) values ('%s','%s','%s',%d,%d,%d) on conflict do nothing",
        {key.ns, key.user, key.address, failures, windowStart, blockedUntil});
  }
  transaction.commit();
}

void clearFailures(Session& db, const FailureKey& key) {
  db.run("delete from account_failures where namespace='%s' and uname='%s' and address='%s'",
         {key.ns, key.user, key.address});
}

}  // namespace vantry::account
