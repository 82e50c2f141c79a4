/*
 * Reads the limits on failed sign-ins from the configuration file and keeps the count of failures
 * in the table signin_failures. Counting takes several statements that lean on each other: ended
 * rows are removed, the pair's row is made sure of, then read under a lock, worked out in memory
 * and written back. The block is a time stored in the row, so readSignInRecord hands out the
 * stored value and leaves the comparison with the present time to its caller.
 */
#include "client/signin_failures.h"

#include <charconv>

#include "client/ini.h"
#include "client/kelvo.h"
#include "client/session.h"

namespace vantry {
namespace {

// Keeps the sums below in range: with a 64-bit long, the present time plus or minus a billion
// seconds cannot overflow.
constexpr long kLargestSetting = 1000000000;

// One item of [vantry], `key` read into `item`: its default when absent,
// nullopt when it is no whole number in range.
std::optional<long> limitSetting(const IniValue& item, const std::string& path,
                                 std::string_view key, long fallback, std::string& error) {
  if (item.status == IniLookup::NoItem) return fallback;
  if (item.status == IniLookup::NoFile) {
    error = "Cannot read the configuration file " + path;
    return std::nullopt;
  }
  long value = 0;
  const char* end = item.value.data() + item.value.size();
  auto [stop, failure] = std::from_chars(item.value.data(), end, value);
  // Reading stops at the first character that is no digit, so "10s" parses as 10 but fails on stop
  // != end. An empty value sets the failure code, and "-5" parses and then fails the lower bound.
  if (failure != std::errc() || stop != end || value < 1 || value > kLargestSetting) {
    error = "Invalid " + std::string(key) + " '" + item.value + "' in section [vantry] of " + path +
            ": use a whole number from 1 to " + std::to_string(kLargestSetting);
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<SignInLimits> configuredSignInLimits(std::string& error) {
  std::string path = kelvoConfigPath();
  SignInLimits defaults;
  std::optional<long> failures = limitSetting(readIniValue(path, "vantry", "signin_failures"), path,
                                              "signin_failures", defaults.failures, error);
  std::optional<long> window = limitSetting(readIniValue(path, "vantry", "signin_window"), path,
                                            "signin_window", defaults.window, error);
  std::optional<long> block = limitSetting(readIniValue(path, "vantry", "signin_block"), path,
                                           "signin_block", defaults.block, error);
  // Each of the three items has been read by now, so with several bad ones `error` holds the
  // reason of the last.
  if (!failures || !window || !block) return std::nullopt;
  return SignInLimits{*failures, *window, *block};
}

SignInRecord readSignInRecord(Session& db, std::string_view address, std::string_view bucket) {
  std::unique_ptr<KelvoResult> rows =
      db.select("select blocked_until from signin_failures where address='%s' and uname='%s'",
                {address, bucket});
  KelvoRow row = kelvoFetchRow(*rows);
  if (!row) return {};
  return {true, row->number(0)};
}

long countSignInFailure(Session& db, std::string_view address, std::string_view bucket,
                        const SignInLimits& limits, long now) {
  // Both conditions must hold: with a window of 300 at time 1000, a row first counted at 700 goes
  // unless its block runs past 1000.
  db.run("delete from signin_failures where first_at <= %d and blocked_until <= %d",
         {now - limits.window, now});
  // The row first, so that two first failures of a pair at once both count.
  db.run(
      "insert into signin_failures (address,uname,failures,first_at,blocked_until) "
      "values ('%s','%s',0,%d,0) on conflict do nothing",
      {address, bucket, now});
  std::unique_ptr<KelvoResult> rows = db.select(
      "select failures, first_at, blocked_until from signin_failures "
      "where address='%s' and uname='%s' for update",
      {address, bucket});
  KelvoRow row = kelvoFetchRow(*rows);
  long failures = row ? row->number(0) : 0;
  long firstAt = row ? row->number(1) : now;
  long blockedUntil = row ? row->number(2) : 0;
  // A window that has ended, or a block that has, starts the count anew.
  if (firstAt + limits.window <= now || (blockedUntil != 0 && blockedUntil <= now)) {
    failures = 0;
    firstAt = now;
    blockedUntil = 0;
  }
  ++failures;
  // A running block is not extended: with the default limits a tenth failure at 1200 blocks until
  // 1500, and an eleventh at 1250 leaves 1500 in place. The test is >= so that a row already past
  // a limit that was lowered blocks at its next failure.
  if (failures >= limits.failures && blockedUntil == 0) blockedUntil = now + limits.block;
  db.run(
      "update signin_failures set failures=%d, first_at=%d, blocked_until=%d "
      "where address='%s' and uname='%s'",
      {failures, firstAt, blockedUntil, address, bucket});
  return blockedUntil;
}

void clearSignInFailures(Session& db, std::string_view address, std::string_view bucket) {
  // A block goes with the row; the address's rows for other buckets stay.
  db.run("delete from signin_failures where address='%s' and uname='%s'", {address, bucket});
}

}  // namespace vantry
