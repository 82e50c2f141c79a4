/*
 * Converts audit rows to SQL and back. Writing goes from a filled AuditRow through an insert text
 * built column by column; reading selects a fixed column list, streams the result and decodes each
 * row by position. Lists of names travel as one joined text, so joining and splitting must use the
 * same separator. Times are UTC text of fixed width, largest unit first, which lets plain text
 * comparison in the queries stand for comparison in time.
 */
#include "client/audit.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "client/names.h"
#include "client/query_text.h"
#include "client/session.h"

namespace vantry {
namespace {

// rowOf decodes by position, so a column added or moved here must be added or moved there as well.
// The insert names its own columns and does not depend on this order.
constexpr std::string_view kColumns =
    "at, actor, os_user, address, namespace, action, uname, group, area, target, new_name, "
    "added, removed, level_before, level_after, password_set, detail, outcome, reason";

std::string joinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += kNameSeparator;
    joined += name;
  }
  return joined;
}

std::vector<std::string> splitNames(std::string_view joined) {
  std::vector<std::string> names;
  // With "a", separator, "b" the first pass takes "a" and keeps "b"; the second finds no
  // separator, takes the rest and empties the view. An empty column gives an empty list, not a
  // list with one empty name.
  while (!joined.empty()) {
    std::size_t end = joined.find(kNameSeparator);
    names.emplace_back(joined.substr(0, end));
    joined = end == std::string_view::npos ? std::string_view() : joined.substr(end + 1);
  }
  return names;
}

// A level column: empty when the row has no level.
std::optional<long> optionalNumber(const StoredRow& row, std::size_t column) {
  if (row.at(column).empty()) return std::nullopt;
  return row.number(column);
}

// The insert, with a column left out (NULL) where the row has no level.
std::string insertText(const AuditRow& row) {
  std::string columns;
  std::string values;
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict, wrongly) about
  // a short literal + std::string.
  auto text = [&](std::string_view column, std::string_view value) {
    if (!columns.empty()) {
      columns += ',';
      values += ',';
    }
    columns.append(column);
    values.append(formatQueryText("'%s'", {value}));
  };
  // Writes its comma unconditionally, so at least one text column must come before the first
  // number.
  auto number = [&](std::string_view column, long value) {
    columns.append(",").append(column);
    values.append(",").append(formatQueryText("%d", {value}));
  };
  text("at", row.at);
  text("actor", row.actor);
  text("os_user", row.osUser);
  text("address", row.address);
  text("namespace", row.ns);
  text("action", row.action);
  text("uname", row.user);
  text("group", row.group);
  text("area", row.area);
  text("target", row.target);
  text("new_name", row.newName);
  text("added", joinNames(row.added));
  text("removed", joinNames(row.removed));
  // The test is for presence, not value: level 0 is written as 0 and stays distinct from no level.
  if (row.levelBefore) number("level_before", *row.levelBefore);
  if (row.levelAfter) number("level_after", *row.levelAfter);
  number("password_set", row.passwordSet ? 1 : 0);
  text("detail", row.detail);
  text("outcome", row.outcome);
  text("reason", row.reason);
  return "insert into audit_log (" + columns + ") values (" + values + ")";
}

AuditRow rowOf(const StoredRow& stored) {
  AuditRow row;
  std::size_t i = 0;
  // These eleven fields follow the first eleven names of kColumns; the index then carries on
  // through the remaining columns.
  for (std::string* text : {&row.at, &row.actor, &row.osUser, &row.address, &row.ns, &row.action,
                            &row.user, &row.group, &row.area, &row.target, &row.newName}) {
    *text = stored.at(i++);
  }
  row.added = splitNames(stored.at(i++));
  row.removed = splitNames(stored.at(i++));
  row.levelBefore = optionalNumber(stored, i++);
  row.levelAfter = optionalNumber(stored, i++);
  row.passwordSet = stored.at(i++) == "1";
  row.detail = stored.at(i++);
  row.outcome = stored.at(i++);
  row.reason = stored.at(i++);
  return row;
}

std::string osUserName() {
  std::string name;
  if (passwd* entry = getpwuid(getuid())) name = entry->pw_name;
  // A user id without a passwd entry, as can happen in a container, is recorded by number, for
  // example "uid 1001".
  if (name.empty()) name = "uid " + std::to_string(getuid());
  return name;
}

bool readDigits(std::string_view text, std::size_t at, std::size_t count, int low, int high) {
  // The length is checked before any byte is read, so callers may ask for positions past the end
  // of a short text. Only digits pass, hence no sign or blank, and both limits are inclusive.
  if (at + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= low && value <= high;
}

}  // namespace

std::string auditTimeNow() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

AuditRow setupCommandRow(std::string_view action) {
  AuditRow row;
  row.at = auditTimeNow();
  row.actor = kSetupActor;
  row.osUser = osUserName();
  row.ns = kSuperUser;
  row.action = action;
  row.outcome = kOutcomeOk;
  return row;
}

void writeAuditRow(Session& db, const AuditRow& row) {
  db.run(insertText(row));
}

std::optional<long> readPrivilegeLevel(Session& db, std::string_view ns, std::string_view uname) {
  try {
    std::unique_ptr<KelvoResult> result =
        db.select("select level from perms where namespace='%s' and uname='%s'", {ns, uname});
    KelvoRow found = kelvoFetchRow(*result);
    if (!found) return std::nullopt;
    // A row whose level is empty gives nullopt too, just like a missing row or a database error.
    return optionalNumber(*found, 0);
  } catch (const DatabaseError&) {
    return std::nullopt;
  }
}

void readAuditRows(Session& db, const std::optional<std::string>& since,
                   const std::optional<std::string>& until,
                   const std::function<void(const AuditRow&)>& each) {
  // The lower bound is always part of the text, so the upper one can simply be joined with "and".
  std::string text = "select " + std::string(kColumns) + " from audit_log where at>='" +
                     escapeQueryText(since.value_or("")) + "'";
  if (until) text += " and at<='" + escapeQueryText(*until) + "'";
  // Times have a resolution of one second; the id gives rows of the same second a fixed order.
  text += " order by at, id";
  std::unique_ptr<RowStream> rows = db.stream(text);
  while (const StoredRow* row = rows->next()) each(rowOf(*row));
}

std::size_t pruneAuditRows(Session& db, std::string_view before) {
  // The count and the delete share this condition. It is strict: a row stamped exactly `before`
  // stays.
  std::string condition = formatQueryText(" where at<'%s'", {before});
  std::unique_ptr<RowStream> rows = db.stream("select id from audit_log" + condition);
  std::size_t count = 0;
  while (rows->next()) ++count;
  // The stream is closed before the delete runs on the same session.
  rows.reset();
  db.run("delete from audit_log" + condition);
  return count;
}

std::optional<std::string> parseAuditTime(std::string_view text) {
  if (text.ends_with('Z')) text.remove_suffix(1);
  // YYYY-MM-DD, then T or a blank and HH:MM, then :SS.
  bool date = text.size() >= 10 && readDigits(text, 0, 4, 0, 9999) && text[4] == '-' &&
              readDigits(text, 5, 2, 1, 12) && text[7] == '-' && readDigits(text, 8, 2, 1, 31);
  if (!date) return std::nullopt;
  // A date alone means its first second: "2024-05-06" becomes 2024-05-06T00:00:00Z, so used as an
  // inclusive upper bound it leaves out the rest of that day.
  std::string time = "00:00:00";
  if (text.size() > 10) {
    bool clock = (text[10] == 'T' || text[10] == ' ') && text.size() >= 16 &&
                 readDigits(text, 11, 2, 0, 23) && text[13] == ':' &&
                 readDigits(text, 14, 2, 0, 59);
    if (!clock) return std::nullopt;
    // "2024-05-06 07:08Z" has lost its Z and is 16 characters long, so seconds are added and the
    // result is 2024-05-06T07:08:00Z. The only other length accepted is 19, where second 60 is
    // allowed for a leap second.
    if (text.size() == 16) {
      time = std::string(text.substr(11, 5)) + ":00";
    } else if (text.size() == 19 && text[16] == ':' && readDigits(text, 17, 2, 0, 60)) {
      time = text.substr(11, 8);
    } else {
      return std::nullopt;
    }
  }
  return std::string(text.substr(0, 10)) + "T" + time + "Z";
}

}  // namespace vantry
