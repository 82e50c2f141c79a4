// vantry-setup: what no web page can do. Creates the schema and the first
// management user, sets a management user's password, moves the users of a
// namespace in from htpasswd files and out into them, and reads the audit
// log. Every change it makes leaves its row in the audit log.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/audit.h"
#include "client/kelvo.h"
#include "client/names.h"
#include "client/password_input.h"
#include "client/passwords.h"
#include "client/schema.h"
#include "client/session.h"
#include "policy/basic_credentials.h"
#include "setup/audit_log.h"
#include "setup/import_export.h"

namespace {

using vantry::kSuperUser;
using vantry::ScopedTransaction;
using vantry::Session;
// Runs one subcommand per process. main collects the words, runCommand picks the handler by the
// first one, and the handler checks the rest before a database is opened. Commands that may hash a
// password read the configured scheme first, then the password, and only then open the database. A
// password change and its audit row are written in one ScopedTransaction, so neither stands
// without the other. Failures travel as exceptions up to main, which turns them into a message and
// an exit status; import, export and log hand over to their own modules and return the status
// those give.
constexpr const char* kUsage =
    "usage: vantry-setup init [--admin NAME]\n"
    "       vantry-setup passwd NAME\n"
    "       vantry-setup import NAMESPACE --htpasswd FILE [--htgroup FILE] [--descr TEXT]\n"
    "                           [--replace]\n"
    "       vantry-setup export NAMESPACE --htpasswd FILE [--htgroup FILE] [--force]\n"
    "                           [--no-full-names]\n"
    "       vantry-setup log [--namespace NS] [--user NAME] [--since TIME] [--until TIME] "
    "[--json]\n"
    "       vantry-setup log --prune-before TIME\n"
    "       vantry-setup --help | --version\n"
    "The password is read from standard input (one line). The database is the\n"
    "one named in the configuration file ($KELVO_CONF, default /etc/kelvo.conf);\n"
    "new passwords are hashed with its [vantry] password_scheme: des (the\n"
    "default), sha512, yescrypt or bcrypt. The audit log's times are UTC.\n";

// A refusal or failure that is not about the command line; main prints it and exits with 1. It
// does not derive from std::exception, so it needs its own handler there. Thrown while a
// ScopedTransaction is open, it skips the commit.
struct SetupError {
  // Without the program's name and without a final newline: main adds both.
  std::string message;
};

// A command line that names no command of ours, or one whose words are wrong.
struct UsageError {
  // Starts with the command it concerns where there is one, as in "init: --admin needs a NAME";
  // main adds the program's name and a hint at --help.
  std::string message;
};

// Returns a password that is not empty and that passes the sign-in limit together with this user
// name; anything else throws SetupError. At a terminal it must also be typed twice alike.
std::string readPassword(const std::string& user) {
  // Decides on the repeat below: input from a pipe is a single line, as the usage text says, and
  // has nobody to ask again.
  bool terminal = isatty(STDIN_FILENO);
  std::string password = vantry::readPasswordLine("Password for " + user + ": ", terminal);
  if (password.empty()) throw SetupError{"empty password refused"};
  // Takes the name as well, because Basic credentials carry both in one string. It runs before the
  // repeat, so a password that cannot be used is refused after one typing.
  if (!vantry::policy::signInCanCarry(user, password)) {
    throw SetupError{std::string(vantry::policy::kSignInLimitMessage)};
  }
  // The order of the operands matters: without a terminal the second read never happens, so a
  // script need not send the line twice.
  if (terminal && vantry::readPasswordLine("Repeat the password: ", true) != password) {
    throw SetupError{"the passwords do not match"};
  }
  return password;
}

// A management user is a users row in the kSuperUser namespace; the same name in another namespace
// does not count.
bool isManagementUser(Session& db, const std::string& name) {
  return db.any("select uname from users where uname='%s' and namespace='%s'", {name, kSuperUser});
}

// Updates or inserts, so that init --admin may be run again for a user who is already there.
// `hash` must be hashed already; it is stored as it comes. The caller's transaction keeps the
// lookup and the write together.
void storeManagementUser(Session& db, const std::string& name, const std::string& hash) {
  if (isManagementUser(db, name)) {
    db.run("update users set passwd='%s' where uname='%s' and namespace='%s'",
           {hash, name, kSuperUser});
  } else {
    // Only a new row gets this full name; the update above leaves an existing one as it is.
    db.run("insert into users (namespace,uname,passwd,full_name) values ('%s','%s','%s','%s')",
           {kSuperUser, name, hash, "Administrator"});
  }
}

// Makes sure of two rows, the management namespace and the user's privileges in it, looking for
// each before writing it. Running it twice therefore leaves the same rows as running it once. It
// relies on init's transaction to land together with the user.
void grantEverything(Session& db, const std::string& name) {
  if (!db.any("select namespace from namespaces where namespace='%s'", {kSuperUser})) {
    db.run("insert into namespaces (namespace,descr) values ('%s','Management users')",
           {kSuperUser});
  }
  // An existing row is updated, since a second one would break the rule of one perms row per
  // namespace and user. The old level is replaced, not added to.
  if (db.any("select level from perms where namespace='%s' and uname='%s'", {kSuperUser, name})) {
    db.run("update perms set level=%d where namespace='%s' and uname='%s'",
           {vantry::kEveryPrivilege, kSuperUser, name});
  } else {
    db.run("insert into perms (namespace,uname,level) values ('%s','%s',%d)",
           {kSuperUser, name, vantry::kEveryPrivilege});
  }
}

// Read before anything else, so that a bad setting stops a command before it
// asks for a password or changes the database.
vantry::PasswordScheme configuredScheme() {
  // Kept in a variable because the error text is read from the same client whose lookup failed.
  vantry::KelvoClient kelvo;
  std::optional<vantry::PasswordScheme> scheme = vantry::kelvoPasswordScheme(kelvo);
  if (!scheme) throw SetupError{vantry::kelvoGetErrMsg(kelvo)};
  return *scheme;
}

// The rows of a select; nullopt when the query fails (a table that does not
// exist yet among the reasons).
std::optional<std::vector<vantry::StoredRow>> rowsIfReadable(Session& db, std::string_view text) {
  // A failure halfway through the rows ends here too, and the rows read so far are dropped:
  // callers get the whole result or nullopt.
  try {
    std::unique_ptr<vantry::RowStream> stream = db.stream(text);
    // Holds copies, so the result outlives the stream.
    std::vector<vantry::StoredRow> rows;
    while (const vantry::StoredRow* row = stream->next()) rows.push_back(*row);
    return rows;
  } catch (const vantry::DatabaseError&) {
    return std::nullopt;
  }
}

// DES reads only the first eight characters of a password: worth one line
// on every command that may hash one.
void warnIfDes(vantry::PasswordScheme scheme) {
  // Only warns: the command goes on with DES, which is the default scheme.
  if (scheme != vantry::PasswordScheme::Des) return;
  std::cerr << "vantry-setup: warning: new passwords get DES hashes, of which only the first 8 "
               "characters count; set password_scheme = yescrypt in [vantry] of "
            << vantry::kelvoConfigPath() << "\n";
}

// Both callers hash before they open the transaction that stores the result, so a failure here
// leaves the user's row as it was.
std::string hashOrThrow(const std::string& password, vantry::PasswordScheme scheme) {
  std::optional<std::string> hash = vantry::hashPassword(password, scheme);
  if (!hash) throw SetupError{"cannot hash the password"};
  return *hash;
}

// perms holds one row per namespace and user; a database from before that
// rule may hold more, and then the unique index cannot be made. Which row is
// right is the operator's choice, so init names them and changes nothing.
void refuseDuplicatePerms(Session& db) {
  // The ordering puts rows of the same namespace and user next to each other, which the comparison
  // of neighbours below depends on.
  std::optional<std::vector<vantry::StoredRow>> perms =
      rowsIfReadable(db, "select namespace, uname, level from perms order by namespace, uname");
  // On a new database there is no perms table yet, hence nothing to refuse; init goes on to create
  // it.
  if (!perms) return;
  std::string duplicates;
  // Starts at 1 because each row is compared with the one before it; with no row or a single one
  // the loop does not run.
  for (std::size_t i = 1; i < perms->size(); ++i) {
    const vantry::StoredRow& row = (*perms)[i];
    const vantry::StoredRow& previous = (*perms)[i - 1];
    bool same = row[0] == previous[0] && row[1] == previous[1];
    // Names a pair once however many rows it has. With three equal rows at 0, 1 and 2, i = 1
    // reports the pair, and i = 2 finds row 0 equal as well and stays silent. Testing i < 2 first
    // keeps i - 2 from wrapping around.
    bool firstRepeat = i < 2 || (*perms)[i - 2][0] != row[0] || (*perms)[i - 2][1] != row[1];
    if (same && firstRepeat) duplicates += "\n  namespace '" + row[0] + "', user '" + row[1] + "'";
  }
  if (!duplicates.empty()) {
    throw SetupError{
        "perms holds more than one row for:" + duplicates +
        "\nDelete all but one row of each (keep the level you want), then run init again. "
        "Nothing was changed."};
  }
}

// Writes a row of the audit log, in the open transaction if there is one.
void audit(Session& db, const vantry::AuditRow& row) {
  // Turns the failure into a SetupError that says which step failed. In a caller's transaction the
  // throw also skips the commit, so a change that cannot be logged is not made.
  try {
    vantry::writeAuditRow(db, row);
  } catch (const vantry::DatabaseError& e) {
    throw SetupError{std::string("cannot write the audit log: ") + e.what()};
  }
}

// The row of a command that gives management user `name` a new password.
vantry::AuditRow managementUserRow(std::string_view action, const std::string& name) {
  vantry::AuditRow row = vantry::setupCommandRow(action);
  row.user = name;
  row.passwordSet = true;
  return row;
}

// group_admin and group_members hold one row per fact; copies of a row carry
// nothing more, so init removes them before it makes the unique indexes.
// Returns how many rows went.
std::size_t removeDuplicateRows(Session& db, std::string_view table) {
  // Walks runs of equal rows, which the ordering makes adjacent. For rows A A A B the first run is
  // 0 to 3 and counts 2 removed, the second is B alone and is left untouched. `table` is pasted
  // into the SQL text, so it must be a fixed name from the code, not input.
  std::optional<std::vector<vantry::StoredRow>> rows =
      rowsIfReadable(db, "select namespace, group, uname from " + std::string(table) +
                             " order by namespace, group, uname");
  // A table that cannot be read counts as having no duplicates, which is the normal case before
  // the schema exists.
  if (!rows) return 0;
  std::size_t removed = 0;
  for (std::size_t i = 0; i < rows->size();) {
    std::size_t end = i + 1;
    while (end < rows->size() && (*rows)[end] == (*rows)[i]) ++end;
    if (end - i > 1) {
      const vantry::StoredRow& row = (*rows)[i];
      // Equal rows cannot be told apart by a where clause, so all copies go and one is put back.
      // In between the fact is missing altogether, which is why the caller must hold a
      // transaction.
      db.run("delete from " + std::string(table) +
                 " where namespace='%s' and group='%s' and uname='%s'",
             {row[0], row[1], row[2]});
      db.run(
          "insert into " + std::string(table) + " (namespace,group,uname) values ('%s','%s','%s')",
          {row[0], row[1], row[2]});
      removed += end - i - 1;
    }
    i = end;
  }
  return removed;
}

// Says what went, for the audit log; empty when nothing did.
std::string removeDuplicateGroupRows(Session& db) {
  std::string note;
  // Covers both tables, so a failure in the second also keeps the first from being committed.
  ScopedTransaction transaction(db);
  for (std::string_view table : {"group_admin", "group_members"}) {
    std::size_t removed = removeDuplicateRows(db, table);
    if (removed > 0) {
      // Gives, for example, "1 duplicate row of group_admin"; with a second table the note reads
      // "removed 1 duplicate row of group_admin, 3 duplicate rows of group_members".
      std::string what = std::to_string(removed) + " duplicate row" + (removed == 1 ? "" : "s") +
                         " of " + std::string(table);
      std::cout << "Removed " << what << ".\n";
      note += (note.empty() ? "removed " : ", ") + what;
    }
  }
  transaction.commit();
  return note;
}

// The order carries the rules. Settings and password come before the database, the check of perms
// before any change, the removal of duplicates before createSchema makes the unique indexes, and
// audit rows after it, when their table exists. It may be run again on a finished database;
// without `admin` it asks for no password and adds no user.
int init(const std::optional<std::string>& admin) {
  vantry::PasswordScheme scheme = configuredScheme();
  warnIfDes(scheme);
  std::optional<std::string> password;
  if (admin) password = readPassword(*admin);
  std::string host = vantry::configuredAuthHost();
  // The database is created here if need be; the other commands go through openConfiguredDatabase.
  // The password has been accepted by now, so a refused one does not leave a new database behind.
  Session db = vantry::openDatabase(host, vantry::DatabaseOpening::CreateIfMissing);
  // Must stay ahead of the removal below, because its message promises that nothing was changed.
  refuseDuplicatePerms(db);
  std::string removed = removeDuplicateGroupRows(db);
  if (!vantry::createSchema(db.engine(), vantry::isServerHost(host))) {
    throw SetupError{"cannot create the schema: " + db.engine().errorMessage()};
  }
  // The log may be made only now, so this row follows the removal's commit.
  if (!removed.empty()) {
    vantry::AuditRow row = vantry::setupCommandRow("init");
    row.detail = removed;
    audit(db, row);
  }
  if (admin) {
    // `password` is filled exactly when `admin` is given, so it can be dereferenced here.
    std::string hash = hashOrThrow(*password, scheme);
    // User, privileges and audit row commit together; a failure in between leaves no user without
    // privileges and no change without its row.
    ScopedTransaction transaction(db);
    storeManagementUser(db, *admin, hash);
    grantEverything(db, *admin);
    audit(db, managementUserRow("init --admin", *admin));
    transaction.commit();
    std::cout << "Management user " << *admin << " has every privilege over SuperUser.\n";
  }
  std::cout << "Schema ready.\n";
  return 0;
}

// Changes the password of an existing management user and creates none; that is left to init
// --admin.
int passwd(const std::string& name) {
  vantry::PasswordScheme scheme = configuredScheme();
  warnIfDes(scheme);
  std::string password = readPassword(name);
  Session db = vantry::openConfiguredDatabase();
  std::string hash = hashOrThrow(password, scheme);
  ScopedTransaction transaction(db);
  if (!isManagementUser(db, name)) {
    SetupError refused{"no management user " + name + "; 'vantry-setup init --admin " + name +
                       "' creates him with every privilege"};
    // Closes the transaction before the refusal is logged. Inside it, the row would be lost, as
    // the throw below leaves without a commit.
    transaction.rollback();
    vantry::AuditRow row = managementUserRow("passwd", name);
    row.outcome = vantry::kOutcomeRefused;
    row.reason = refused.message;
    audit(db, row);
    throw refused;
  }
  db.run("update users set passwd='%s' where uname='%s' and namespace='%s'",
         {hash, name, kSuperUser});
  audit(db, managementUserRow("passwd", name));
  transaction.commit();
  std::cout << "Password of " << name << " changed.\n";
  return 0;
}

// The options of import and export after NAMESPACE: each flag in `valued`
// takes the next word, each in `bare` none; `required` must be there.
std::map<std::string, std::string> options(const std::vector<std::string>& args,
                                           std::initializer_list<std::string_view> valued,
                                           std::initializer_list<std::string_view> bare,
                                           std::string_view required) {
  // The command's name, used to open the error messages; runCommand has made sure that there is a
  // first word. For import site --htpasswd u --replace the result maps --htpasswd to "u" and
  // --replace to an empty string.
  const std::string& command = args[0];
  auto listed = [](std::initializer_list<std::string_view> flags, const std::string& word) {
    return std::find(flags.begin(), flags.end(), word) != flags.end();
  };
  // A known flag in the place of NAMESPACE means the name was forgotten, so import --htpasswd u
  // gets this message and not one about an unknown option.
  if (args.size() < 2 || args[1].empty() || listed(valued, args[1]) || listed(bare, args[1])) {
    throw UsageError{command + ": NAMESPACE is missing"};
  }
  std::map<std::string, std::string> found;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& flag = args[i];
    bool takesValue = listed(valued, flag);
    if (!takesValue && !listed(bare, flag)) {
      throw UsageError{command + ": unknown option '" + flag + "'"};
    }
    if (found.contains(flag)) throw UsageError{command + ": " + flag + " is given twice"};
    // Checks the bound before looking at the next word. An empty value is refused as well, so a
    // valued flag in the result has text.
    if (takesValue && (i + 1 == args.size() || args[i + 1].empty())) {
      throw UsageError{command + ": " + flag + " needs a value"};
    }
    // ++i steps over the value so that the loop does not take it for a flag. `flag` is a reference
    // to its own word and does not move with i.
    found[flag] = takesValue ? args[++i] : "";
  }
  if (!found.contains(std::string(required))) {
    throw UsageError{command + ": " + std::string(required) + " FILE is missing"};
  }
  return found;
}

// Keeps "not given" apart from a given value, which the optional fields of the requests need.
std::optional<std::string> optionalValue(const std::map<std::string, std::string>& found,
                                         const std::string& flag) {
  auto it = found.find(flag);
  return it == found.end() ? std::nullopt : std::optional<std::string>(it->second);
}

int importCommand(const std::vector<std::string>& args) {
  auto found = options(args, {"--htpasswd", "--htgroup", "--descr"}, {"--replace"}, "--htpasswd");
  // Filled by position, so the order must follow the fields of ImportRequest. The at() cannot
  // fail: options has thrown already if --htpasswd is missing.
  vantry::setup::ImportRequest request{
      args[1], found.at("--htpasswd"), optionalValue(found, "--htgroup"),
      optionalValue(found, "--descr"), found.contains("--replace")};
  Session db = vantry::openConfiguredDatabase();
  return vantry::setup::importFiles(db, request, std::cout, std::cerr);
}

int exportCommand(const std::vector<std::string>& args) {
  auto found =
      options(args, {"--htpasswd", "--htgroup"}, {"--force", "--no-full-names"}, "--htpasswd");
  // Also by position: `force` and then `fullNames` are both bool, so swapping them would still
  // compile. The last is negated because the flag switches off what is on by default.
  vantry::setup::ExportRequest request{args[1], found.at("--htpasswd"),
                                       optionalValue(found, "--htgroup"), found.contains("--force"),
                                       !found.contains("--no-full-names")};
  Session db = vantry::openConfiguredDatabase();
  return vantry::setup::exportFiles(db, request, std::cout, std::cerr);
}

// Gets the words after "log", without the command itself. Bad words give 2, the same status as a
// UsageError, before the database is opened; the validator is handed the error stream to report
// on.
int log(const std::vector<std::string>& args) {
  if (!vantry::logArgumentsValid(args, std::cerr)) return 2;
  Session db = vantry::openConfiguredDatabase();
  return vantry::runLogCommand(db, args, std::cout, std::cerr);
}

// Accepts init alone or init --admin NAME. Each check on the number of words comes before the word
// it protects is read.
int initCommand(const std::vector<std::string>& args) {
  if (args.size() == 1) return init(std::nullopt);
  if (args[1] != "--admin") throw UsageError{"init: unknown option '" + args[1] + "'"};
  if (args.size() == 2 || args[2].empty()) throw UsageError{"init: --admin needs a NAME"};
  if (args.size() > 3) throw UsageError{"init: unknown option '" + args[3] + "'"};
  return init(args[2]);
}

int passwdCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 || args[1].empty()) throw UsageError{"passwd: NAME is missing"};
  if (args.size() > 2) throw UsageError{"passwd: one NAME only, not '" + args[2] + "'"};
  return passwd(args[1]);
}

// Maps the first word to its handler. --help and --version count only when they stand alone; with
// more words they end up as an unknown command.
int runCommand(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "vantry-setup " << VANTRY_VERSION << "\n";
    return 0;
  }
  // Has to precede args[0] below, which needs at least one word. No words at all is an error, so
  // the usage goes to standard error with status 2, whereas --help prints it to standard output
  // with 0.
  if (args.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string& command = args[0];
  if (command == "import") return importCommand(args);
  if (command == "export") return exportCommand(args);
  if (command == "init") return initCommand(args);
  if (command == "passwd") return passwdCommand(args);
  if (command == "log") return log({args.begin() + 1, args.end()});
  throw UsageError{"unknown command '" + command + "'"};
}

}  // namespace

// Exit status: 2 for a wrong command line, 1 for a refusal or failure, otherwise what the command
// returned.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return runCommand(args);
  } catch (const UsageError& e) {
    std::cerr << "vantry-setup: " << e.message << "\nTry 'vantry-setup --help'.\n";
    return 2;
  } catch (const SetupError& e) {
    std::cerr << "vantry-setup: " << e.message << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "vantry-setup: " << e.what() << "\n";
    return 1;
  }
}
