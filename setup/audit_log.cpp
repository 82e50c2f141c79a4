/*
 * Carries out the log command: it prints selected audit rows, as lines for people or as JSON, or
 * prunes old ones. parseOptions serves both entry points, so logArgumentsValid can judge the
 * arguments without a session by the same rules runLogCommand applies. When reading, a row passes
 * from readAuditRows through selected to humanLine or jsonLine. Pruning takes a path of its own
 * and leaves an audit row about itself.
 */
#include "setup/audit_log.h"

#include <optional>
#include <string_view>
#include <utility>

#include "client/audit.h"
#include "client/session.h"
#include "client/terminal_text.h"

namespace vantry {
namespace {

// An unset option sets no limit. After parseOptions the three times hold what parseAuditTime
// returned, not the text as typed.
struct LogOptions {
  std::optional<std::string> ns;
  std::optional<std::string> user;
  std::optional<std::string> since;
  std::optional<std::string> until;
  bool json = false;
  std::optional<std::string> pruneBefore;
};

std::optional<LogOptions> parseOptions(const std::vector<std::string>& args, std::ostream& errors) {
  LogOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--json") {
      options.json = true;
      continue;
    }
    // Points at the field that takes the option's value; an option given twice keeps the last
    // value.
    std::optional<std::string>* slot = option == "--namespace"      ? &options.ns
                                       : option == "--user"         ? &options.user
                                       : option == "--since"        ? &options.since
                                       : option == "--until"        ? &options.until
                                       : option == "--prune-before" ? &options.pruneBefore
                                                                    : nullptr;
    // The argument after an option is taken as its value whatever it looks like: "--user --json"
    // asks for a user named "--json".
    if (!slot || i + 1 == args.size()) {
      errors << "vantry-setup: log: unknown option or missing value: " << option << "\n";
      return std::nullopt;
    }
    *slot = args[++i];
  }
  for (std::optional<std::string>* time : {&options.since, &options.until, &options.pruneBefore}) {
    if (!*time) continue;
    // The field is overwritten only once parsing has succeeded, so the error can still quote the
    // text as typed.
    std::optional<std::string> parsed = parseAuditTime(**time);
    if (!parsed) {
      errors << "vantry-setup: log: not a time: " << **time
             << " (give YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS, in UTC)\n";
      return std::nullopt;
    }
    *time = *parsed;
  }
  bool reading = options.ns || options.user || options.since || options.until || options.json;
  // Pruning goes by time alone, so a filter beside it would have no effect on what is removed; the
  // combination is refused instead. --json counts as reading too.
  if (options.pruneBefore && reading) {
    errors << "vantry-setup: log: --prune-before goes alone\n";
    return std::nullopt;
  }
  return options;
}

// The action codes of the pages, in words. The two letters are those of the
// action's address (/MM/AM adds members); the first word of an address, the
// module, has codes of its own, some of them the same letters (/AM is Area
// Management).
constexpr std::pair<std::string_view, std::string_view> kActionWords[] = {
    {"AU", "add a user"},
    {"DU", "delete a user"},
    {"EU", "edit a user"},
    {"AN", "add a namespace"},
    {"DN", "delete a namespace"},
    {"EN", "edit a namespace"},
    {"EP", "open the privilege form"},
    {"UP", "update privileges"},
    {"AA", "add an area"},
    {"DA", "delete an area"},
    {"EA", "edit an area"},
    {"AG", "add a group"},
    {"DG", "delete a group"},
    {"EG", "edit a group"},
    {"AM", "add members"},
    {"DM", "remove members"},
};

// The code with its words, "AM (add members)"; a setup command, which is
// words already, or a code of a later version, as it is.
std::string actionShown(std::string_view action) {
  for (const auto& [code, words] : kActionWords) {
    if (code != action) continue;
    std::string text(code);
    text.append(" (").append(words).append(")");
    return text;
  }
  return shownSentence(action);
}

// An unset level is told apart from level 0, which prints as "0".
std::string level(const std::optional<long>& bits) {
  return bits ? std::to_string(*bits) : "none";
}

// Begins with time, actor, address, namespace and action, where "-" holds the place of an empty
// address or namespace. What follows is collected in parts, so that details a row lacks leave no
// stray commas.
std::string humanLine(const AuditRow& row) {
  std::string actor = shown(row.actor);
  if (!row.osUser.empty()) actor += "(" + shown(row.osUser) + ")";
  std::string line = row.at + " " + actor + " " + (row.address.empty() ? "-" : shown(row.address)) +
                     " " + (row.ns.empty() ? "-" : shown(row.ns)) + " " + actionShown(row.action);
  std::vector<std::string> parts;
  const std::pair<const char*, const std::string*> objects[] = {
      {"user", &row.user}, {"group", &row.group}, {"area", &row.area}, {"namespace", &row.target}};
  // Starts out true when there is no new name. Otherwise the first object with a name is taken as
  // the renamed one, and later ones keep their label: user "ann" with new name "anna" gives a part
  // of the form "renamed ann -> anna".
  bool renameShown = row.newName.empty();
  for (const auto& [label, name] : objects) {
    if (name->empty()) continue;
    if (!renameShown) {
      parts.push_back("renamed " + shown(*name) + " -> " + shown(row.newName));
      renameShown = true;
    } else {
      parts.push_back(std::string(label) + " " + shown(*name));
    }
  }
  // No object had a name to pair with, so the new name is shown alone rather than lost.
  if (!renameShown) parts.push_back("renamed to " + shown(row.newName));
  // One known side is enough: with no level before and 3 after, the part reads "level none -> 3".
  if (row.levelBefore || row.levelAfter) {
    parts.push_back("level " + level(row.levelBefore) + " -> " + level(row.levelAfter));
  }
  std::string changes;
  // Added and removed names share one part, separated by blanks: bob and carol added and dan
  // removed give the form "+bob +carol -dan".
  for (const std::string& name : row.added) changes += (changes.empty() ? "+" : " +") + shown(name);
  for (const std::string& name : row.removed) {
    changes += (changes.empty() ? "-" : " -") + shown(name);
  }
  if (!changes.empty()) parts.push_back(changes);
  if (row.passwordSet) parts.push_back("new password");
  if (!row.detail.empty()) parts.push_back(shownSentence(row.detail));
  if (row.outcome != kOutcomeOk) {
    parts.push_back(shown(row.outcome) + ": " + shownSentence(row.reason));
  }
  // A blank joins the first part to the head of the line, and commas separate the others.
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " " : ", ") + parts[i];
  return line;
}

// A JSON string. Bytes that are no UTF-8 are read as Latin-1, so that any
// stored value gives valid JSON.
std::string jsonString(std::string_view value) {
  std::string text = "\"";
  for (std::size_t i = 0; i < value.size();) {
    Utf8Sequence sequence = utf8Sequence(value, i);
    auto byte = static_cast<unsigned char>(value[i]);
    // A sequence of several bytes is copied whole. A single byte is copied only if it is printable
    // ASCII other than the quote and the backslash; the rest is escaped below.
    if (sequence.length > 1 || (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\')) {
      text.append(value.substr(i, sequence.length));
      i += sequence.length;
      continue;
    }
    ++i;
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte == '\n') {
      text += "\\n";
    } else {
      appendHexByte(text, "\\u00", byte);
    }
  }
  return text + "\"";
}

// Writes an empty text as null. Fields that go straight to jsonString, such as the actor, stay
// strings even when empty.
std::string jsonText(const std::string& value) {
  return value.empty() ? "null" : jsonString(value);
}

std::string jsonList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ',';
    text += jsonString(names[i]);
  }
  return text + "]";
}

std::string jsonNumber(const std::optional<long>& number) {
  return number ? std::to_string(*number) : "null";
}

// Each key is written for every row, with null, false or an empty list where there is nothing to
// tell, so a reader can count on the same keys in each line.
std::string jsonLine(const AuditRow& row) {
  return "{\"time\":" + jsonString(row.at) + ",\"actor\":" + jsonString(row.actor) +
         ",\"os_user\":" + jsonText(row.osUser) + ",\"address\":" + jsonText(row.address) +
         ",\"namespace\":" + jsonText(row.ns) + ",\"action\":" + jsonString(row.action) +
         ",\"user\":" + jsonText(row.user) + ",\"group\":" + jsonText(row.group) +
         ",\"area\":" + jsonText(row.area) + ",\"target_namespace\":" + jsonText(row.target) +
         ",\"new_name\":" + jsonText(row.newName) + ",\"added\":" + jsonList(row.added) +
         ",\"removed\":" + jsonList(row.removed) +
         ",\"level_before\":" + jsonNumber(row.levelBefore) +
         ",\"level_after\":" + jsonNumber(row.levelAfter) +
         ",\"password_set\":" + (row.passwordSet ? "true" : "false") +
         ",\"detail\":" + jsonText(row.detail) + ",\"outcome\":" + jsonString(row.outcome) +
         ",\"reason\":" + jsonText(row.reason) + "}";
}

// --namespace matches the namespace an action ran in and the one it worked
// on; --user the acting user and every user the row names.
bool selected(const LogOptions& options, const AuditRow& row) {
  // newName may belong to any kind of object, so it counts as a namespace only when the row has a
  // target namespace: renaming a user to "dev" does not by itself match --namespace dev.
  if (options.ns && row.ns != *options.ns && row.target != *options.ns &&
      !(row.newName == *options.ns && !row.target.empty())) {
    return false;
  }
  // The namespace test has passed by now, so with both options given a row must satisfy both.
  if (!options.user) return true;
  const std::string& name = *options.user;
  if (row.actor == name || row.user == name || (row.newName == name && !row.user.empty())) {
    return true;
  }
  // Changes of members name users only in these lists, so they are searched as well.
  for (const std::vector<std::string>* names : {&row.added, &row.removed}) {
    for (const std::string& listed : *names) {
      if (listed == name) return true;
    }
  }
  return false;
}

int prune(Session& db, const std::string& before, std::ostream& out) {
  // The removal and the row that reports it share one transaction, so neither is committed without
  // the other.
  ScopedTransaction transaction(db);
  std::size_t removed = pruneAuditRows(db, before);
  // Written after the pruning, because its detail needs the count.
  AuditRow row = setupCommandRow("log --prune-before");
  row.detail = "removed " + std::to_string(removed) + " entries before " + before;
  writeAuditRow(db, row);
  transaction.commit();
  // Printed after the commit, so that a removal is not announced before it stands.
  out << "Removed " << removed << (removed == 1 ? " entry" : " entries") << " older than " << before
      << ".\n";
  return 0;
}

}  // namespace

bool logArgumentsValid(const std::vector<std::string>& args, std::ostream& errors) {
  return parseOptions(args, errors).has_value();
}

int runLogCommand(Session& db, const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& errors) {
  std::optional<LogOptions> options = parseOptions(args, errors);
  // Bad arguments give 2, with the message already written by parseOptions.
  if (!options) return 2;
  if (options->pruneBefore) return prune(db, *options->pruneBefore, out);
  // The time limits go to the reader, while namespace and user are tested here row by row. Each
  // selected row is printed as it arrives, without collecting the log in memory here.
  readAuditRows(db, options->since, options->until, [&](const AuditRow& row) {
    if (selected(*options, row)) out << (options->json ? jsonLine(row) : humanLine(row)) << "\n";
  });
  return 0;
}

}  // namespace vantry
