// The audit log: one row for every change made through the web pages or the
// setup command, and for every action that was refused. The frame and the
// setup command write it, each through writeAuditRow; `vantry-setup log`
// reads it with readAuditRows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

class Session;

inline constexpr std::string_view kOutcomeOk = "ok";
inline constexpr std::string_view kOutcomeRefused = "refused";
// The actor of the rows that the setup command writes.
inline constexpr std::string_view kSetupActor = "vantry-setup";
// Joins the names of a list column: no name that a form sends can hold it,
// since a form's repeated field is split at it.
inline constexpr char kNameSeparator = '\x01';

struct AuditRow {
  std::string at = {};       // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string actor = {};    // the management user, or kSetupActor
  std::string osUser = {};   // the operating-system user of the setup command
  std::string address = {};  // the client's address (REMOTE_ADDR)
  std::string ns = {};       // the namespace the request worked in
  std::string action = {};   // an action code, or the setup command ("passwd")
  // What the action names; empty when it names none.
  std::string user = {};
  std::string group = {};
  std::string area = {};
  std::string target = {};                // the namespace a namespace or privilege action works on
  std::string newName = {};               // the new name of a rename
  std::vector<std::string> added = {};    // names put on a list (members, administrators)
  std::vector<std::string> removed = {};  // names taken off one
  std::optional<long> levelBefore = {};   // privilege bits before and after
  std::optional<long> levelAfter = {};
  bool passwordSet = false;  // a new password was given (the password itself never is)
  std::string detail = {};   // what no other column says (a count, a file)
  std::string outcome = {};  // kOutcomeOk or kOutcomeRefused
  std::string reason = {};   // why it was refused: the text the user was shown
};

// The present time as a row's `at`.
std::string auditTimeNow();

// A row of the setup command: now, kSetupActor, the operating-system user
// running it, the namespace SuperUser, outcome ok.
AuditRow setupCommandRow(std::string_view action);

// Inserts the row; inside the caller's transaction when one is open. A
// failure throws DatabaseError.
void writeAuditRow(Session& db, const AuditRow& row);

// The privilege level of `uname` over `ns`, nullopt without a perms row (or
// when it cannot be read).
std::optional<long> readPrivilegeLevel(Session& db, std::string_view ns, std::string_view uname);

// The rows with since <= at <= until (either bound optional, times as `at`
// writes them), oldest first, handed one by one to `each`. A failure throws
// DatabaseError.
void readAuditRows(Session& db, const std::optional<std::string>& since,
                   const std::optional<std::string>& until,
                   const std::function<void(const AuditRow&)>& each);

// Deletes the rows older than `before` and gives their number. Inside the
// caller's transaction when one is open; a failure throws DatabaseError.
std::size_t pruneAuditRows(Session& db, std::string_view before);

// A time given on the command line, as `at` writes it: "YYYY-MM-DD", with
// "THH:MM" or "THH:MM:SS" (or a blank for the T) and an optional "Z", read as
// UTC. nullopt when the text is no such time.
std::optional<std::string> parseAuditTime(std::string_view text);

}  // namespace vantry
