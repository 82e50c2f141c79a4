// Failed sign-ins to the management pages, counted in the database so that
// the count holds across the CGI's processes and across web servers that
// share one database.
//
// A row counts the failures of one (client address, management user name)
// pair; the names that are no management user share one row per address
// (kUnknownUserBucket), so that invented names cannot grow the table. A row
// counts from its first failure for `window` seconds; the failure that
// reaches `failures` blocks the pair for `block` seconds. Times are seconds
// since the epoch, by the clock of the web server that writes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantry {

class Session;

// The user name of the row shared by the names that are no management user
// (no management user has an empty name).
inline constexpr std::string_view kUnknownUserBucket = "";

struct SignInLimits {
  long failures = 10;  // failures within the window that block the pair
  long window = 300;   // seconds
  long block = 300;    // seconds
};

// The limits from the [vantry] section of the configuration file
// (signin_failures, signin_window, signin_block), each its default when
// absent. nullopt, with the reason in `error`, when the file cannot be read
// or a value is no whole number from 1 to 1000000000.
std::optional<SignInLimits> configuredSignInLimits(std::string& error);

struct SignInRecord {
  bool counted = false;  // the pair has a row
  long blockedUntil = 0;
};

// The pair's row as it stands; a read of its own (no transaction needed).
SignInRecord readSignInRecord(Session& db, std::string_view address, std::string_view bucket);

// Counts one failure of the pair at `now`, in the caller's write transaction
// (the pair's row is locked for it), after removing every row whose window
// and block have both ended. Returns the time the pair is blocked until, 0
// when it is not blocked.
long countSignInFailure(Session& db, std::string_view address, std::string_view bucket,
                        const SignInLimits& limits, long now);

// Forgets the pair's failures (a successful sign-in).
void clearSignInFailures(Session& db, std::string_view address, std::string_view bucket);

}  // namespace vantry
