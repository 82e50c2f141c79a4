// The audit log: the row every action leaves (or does not), and the setup
// command that writes and reads it.
#include "client/audit.h"

#include <pwd.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/engine.h"
#include "client/query_text.h"
#include "client/session.h"
#include "tests/cgi_harness.h"
#include "tests/form_body.h"

namespace vantry::testing {
namespace {

// The columns of a row that a test compares, as "name=value" words; empty
// ones are left out.
std::string describe(const StoredRow& row) {
  // The names go by position and stand in the column order of kSelectRows, sixteen in both, so a
  // column added to or moved in one must be changed in the other.
  static const char* kNames[] = {"actor", "address",  "ns",       "action", "user",    "group",
                                 "area",  "target",   "new_name", "added",  "removed", "before",
                                 "after", "password", "outcome",  "reason"};
  std::string text;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // A copy, because the separators are replaced in it while the row stays as it was read.
    std::string value = row[i];
    // A password column of 0 is dropped like an empty one, so the word shows up as password=1 or
    // not at all, and the expected rows need not mention it.
    if (value.empty() || (std::string(kNames[i]) == "password" && value == "0")) continue;
    for (char& c : value) {
      // Several names share one column with kNameSeparator between them; with commas, the two
      // administrators of a new namespace read added=admin,mgr.
      if (c == kNameSeparator) c = ',';
    }
    if (!text.empty()) text += ' ';
    text.append(kNames[i]).append("=").append(value);
  }
  return text;
}

// "YYYY-MM-DDTHH:MM:SSZ", as rows and log lines carry their times. (No
// std::regex: GCC 12 warns inside it on the sanitizer build.)
bool isAuditTime(std::string_view text) {
  // A 'd' stands for a digit and the other characters for themselves, twenty in all. Only the
  // shape is tested: 2026-99-99T99:99:99Z would pass.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // With the lengths equal, one index serves both texts in the loop below.
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

// The lines of the log, each without the time it begins with.
std::vector<std::string> untimedLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream text(log);
  for (std::string line; std::getline(text, line);) {
    // The time fills characters 0 to 19 and a space follows at 20, so the rest of the line begins
    // at 21.
    EXPECT_TRUE(isAuditTime(line.substr(0, 20)) && line[20] == ' ') << line;
    lines.push_back(line.substr(21));
  }
  return lines;
}

// The id and the time are left out because they differ from run to run. The text ends without a
// where clause, so that newRows can add its own.
constexpr const char* kSelectRows =
    "select actor, address, namespace, action, uname, group, area, target, new_name, added, "
    "removed, level_before, level_after, password_set, outcome, reason from audit_log";

// Adds to the base fixture a namespace ns1 with two users, one group and a second manager, then
// reads the log in steps: act sends a request, and newRows tells what that request wrote.
class AuditTest : public CgiTest {
 protected:
  // The base SetUp comes first, since it creates the tables and the connection that sql and the
  // add helpers work on. They insert directly into the database and not through the CGI, so this
  // preparation leaves no rows in the log.
  void SetUp() override {
    CgiTest::SetUp();
    sql("insert into namespaces (namespace,descr) values ('ns1','one')");
    // 63 is 0x3f, the level the base fixture gives admin in SuperUser; here he gets it in ns1 as
    // well.
    sql("insert into perms (namespace,uname,level) values ('ns1','admin',63)");
    // The level 1 is counted on below: the UP action starts from it (before=1 after=9), and mgr's
    // attempt to add an area is refused with it.
    addManager("mgr", "mgrpw", {{"ns1", 0x01}});
    for (const char* name : {"alice", "bob"}) addUser("ns1", name, "pw");
    sql("insert into groups (group,descr,namespace) values ('staff','s','ns1')");
    sql("insert into group_admin (group,uname,namespace) values ('staff','admin','ns1')");
  }

  // The rows written since the last call, described.
  std::vector<std::string> newRows() {
    // Reads the rows with an id above lastId_, then moves lastId_ to the highest id in the table.
    // A second call with no request between them gives an empty list.
    std::vector<std::string> found;
    for (const StoredRow& row :
         rows(std::string(kSelectRows) + " where id>" + std::to_string(lastId_) + " order by id")) {
      found.push_back(describe(row));
    }
    std::vector<StoredRow> ids = rows("select id from audit_log order by id");
    // With an empty log there is no last id, and lastId_ stays as it is.
    if (!ids.empty()) lastId_ = std::stol(ids.back()[0]);
    return found;
  }

  // Posts the fields from a fixed client address, the one the expected rows name. emplace adds it
  // only when the case has not set REMOTE_ADDR itself. The credentials are those of baseEnv, so
  // the actor is admin unless env carries others.
  CgiResponse act(const std::string& path, const Fields& fields, Env env = {}) {
    env.emplace("REMOTE_ADDR", "192.0.2.7");
    return post(path, formBody(fields), std::move(env));
  }

  // The highest id newRows has seen; 0 makes the first call start at the beginning of the log.
  long lastId_ = 0;
};

// One request and the rows it must leave. An empty rows list says that nothing may be logged. The
// variables in env win over those post would set, which is how one case turns into a GET with a
// query string.
struct ActionCase {
  std::string path;
  Fields fields;
  std::vector<std::string> rows;  // what the action leaves, described
  Env env = {};
};

// Every action code of every module, in an order in which each finds what
// the one before left.
TEST_F(AuditTest, EveryActionLeavesItsRowAndRefusalsTheirs) {
  // The beginning shared by the rows of requests signed in as admin; cases with other credentials
  // write theirs out.
  const std::string by = "actor=admin address=192.0.2.7 ";
  // The cases form chains, so their order matters: ns2 is added, renamed to ns3 and deleted, and
  // carol, team and docs go through the same steps. An edit row keeps the old name in its own
  // column and the new one in new_name. The two EU cases differ in the password: "***" leaves
  // password=1 out of the row, while a real text puts it in. The refused cases come last and use
  // names the chains do not need.
  const ActionCase cases[] = {
      {"/NM/AN",
       {{"NAME", "ns2"}, {"DESCR", "two"}, {"ADMINS", "admin"}, {"ADMINS", "mgr"}},
       {by + "ns=SuperUser action=AN target=ns2 added=admin,mgr outcome=ok"}},
      {"/NM/EN",
       {{"NAMESPACE", "ns3"}, {"OLDNS", "ns2"}, {"DESCR", "two"}, {"REMOVE", "mgr"}},
       {by + "ns=SuperUser action=EN target=ns2 new_name=ns3 removed=mgr outcome=ok"}},
      {"/PM/UP",
       {{"NS", "SuperUser"}, {"UNAME", "mgr"}, {"SPACE", "ns1"}, {"USER_P", "on"}, {"MEM_P", "on"}},
       {by + "ns=SuperUser action=UP user=mgr target=ns1 before=1 after=9 outcome=ok"}},
      // Shows the edit form and commits nothing: no row.
      {"/PM/EP", {{"NS", "SuperUser"}, {"UNAME", "mgr"}, {"SPACE", "ns1"}}, {}},
      {"/NM/DN", {{"NAMESPACE", "ns3"}}, {by + "ns=SuperUser action=DN target=ns3 outcome=ok"}},
      {"/UM/AU",
       {{"NS", "ns1"}, {"UNAME", "carol"}, {"FULL_NAME", "C"}, {"PASSWD", "Secret-pw-1"}},
       {by + "ns=ns1 action=AU user=carol password=1 outcome=ok"}},
      {"/UM/EU",
       {{"NS", "ns1"},
        {"UNAME", "caroline"},
        {"FULL_NAME", "C"},
        {"PASSWD", "***"},
        {"OLD_UNAME", "carol"}},
       {by + "ns=ns1 action=EU user=carol new_name=caroline outcome=ok"}},
      {"/UM/EU",
       {{"NS", "ns1"},
        {"UNAME", "caroline"},
        {"FULL_NAME", "C"},
        {"PASSWD", "Other-pw-2"},
        {"OLD_UNAME", "caroline"}},
       {by + "ns=ns1 action=EU user=caroline password=1 outcome=ok"}},
      {"/GM/AG",
       {{"NS", "ns1"}, {"GROUP", "team"}, {"DESCR", "t"}, {"ADMINS", "admin"}},
       {by + "ns=ns1 action=AG group=team added=admin outcome=ok"}},
      {"/MM/AM",
       {{"NS", "ns1"}, {"GROUP", "team"}, {"USERS", "alice"}, {"USERS", "bob"}},
       {by + "ns=ns1 action=AM group=team added=alice,bob outcome=ok"}},
      {"/MM/DM",
       {{"NS", "ns1"}, {"GROUP", "team"}, {"USERS", "bob"}},
       {by + "ns=ns1 action=DM group=team removed=bob outcome=ok"}},
      {"/GM/EG",
       {{"NS", "ns1"},
        {"GROUP", "crew"},
        {"OLD_GROUP", "team"},
        {"DESCR", "c"},
        {"ADD", "mgr"},
        {"DELETE", "admin"}},
       {by + "ns=ns1 action=EG group=team new_name=crew added=mgr removed=admin outcome=ok"}},
      {"/GM/DG",
       {{"NS", "ns1"}, {"GROUP", "crew"}},
       {by + "ns=ns1 action=DG group=crew outcome=ok"}},
      {"/AM/AA",
       {{"NS", "ns1"}, {"NAME", "docs"}, {"URL", "/docs"}},
       {by + "ns=ns1 action=AA area=docs outcome=ok"}},
      {"/AM/EA",
       {{"NS", "ns1"}, {"NAME", "papers"}, {"OLD_NAME", "docs"}, {"URL", "/docs"}},
       {by + "ns=ns1 action=EA area=docs new_name=papers outcome=ok"}},
      {"/AM/DA",
       {{"NS", "ns1"}, {"AREA", "papers"}},
       {by + "ns=ns1 action=DA area=papers outcome=ok"}},
      {"/UM/DU",
       {{"NS", "ns1"}, {"UNAME", "caroline"}},
       {by + "ns=ns1 action=DU user=caroline outcome=ok"}},

      // Refused: by the method, the site, the action's own check, the rights,
      // the namespace; each leaves one row with the text shown.
      {"/UM/AU",
       {{"NS", "ns1"}, {"UNAME", "dave"}},
       {by + "ns=ns1 action=AU user=dave outcome=refused reason=Actions are accepted by POST only"},
       {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "NS=ns1&UNAME=dave"}}},
      {"/UM/AU",
       {{"NS", "ns1"}, {"UNAME", "dave"}, {"FULL_NAME", "D"}, {"PASSWD", "x"}},
       {by + "ns=ns1 action=AU user=dave password=1 outcome=refused "
             "reason=Cross-site request refused"},
       {{"HTTP_ORIGIN", "http://elsewhere.example"}, {"HTTP_HOST", "127.0.0.1"}}},
      {"/UM/AU",
       {{"NS", "ns1"}, {"UNAME", "dave"}},
       {by + "ns=ns1 action=AU user=dave outcome=refused reason=You must complete all fields!"}},
      {"/AM/AA",
       {{"NS", "ns1"}, {"NAME", "x"}, {"URL", "/x"}},
       {"actor=mgr address=192.0.2.7 ns=ns1 action=AA area=x outcome=refused "
        "reason=Bad Access Level"},
       {{"HTTP_AUTHORIZATION", basicAuth("mgr", "mgrpw")}}},
      {"/NM/DN",
       {{"NS", "ns1"}, {"NAMESPACE", "ns1"}},
       {by + "ns=ns1 action=DN target=ns1 outcome=refused "
             "reason=This function serves the namespace SuperUser only"}},
      // A failed sign-in leaves its own row, not the action's.
      {"/UM/DU",
       {{"NS", "ns1"}, {"UNAME", "alice"}},
       {"actor=admin address=192.0.2.7 ns=ns1 action=sign-in outcome=refused "
        "reason=wrong password"},
       {{"HTTP_AUTHORIZATION", basicAuth("admin", "wrong")}}},
  };
  for (const ActionCase& c : cases) {
    // Names the request in a failure message, as the checks of all cases share the same lines.
    SCOPED_TRACE(c.path + " " + formBody(c.fields));
    act(c.path, c.fields, c.env);
    // The whole list is compared, so a surplus row fails as much as a missing one. Asking after
    // each request also moves lastId_ on, which keeps a wrong row of one case out of the next.
    EXPECT_EQ(newRows(), c.rows);
  }

  // kSelectRows leaves the time out, so its form is checked here for all rows at once.
  std::vector<StoredRow> times = rows("select at from audit_log");
  // Without rows the loop would check nothing and still pass.
  ASSERT_FALSE(times.empty());
  for (const StoredRow& time : times) {
    EXPECT_TRUE(isAuditTime(time[0])) << time[0];
  }

  // Read back, every code of these rows comes with its words: after the
  // actor, the address and the namespace, "AU (add a user)"; a sign-in is
  // words already.
  ProcessResult log = setup({"log"}, "");
  ASSERT_EQ(log.status, 0) << log.errors;
  for (const std::string& line : untimedLines(log.output)) {
    std::size_t at = 0;
    for (int word = 0; word < 3; ++word) at = line.find(' ', at) + 1;
    std::string_view action = std::string_view(line).substr(at);
    if (action.starts_with("sign-in ")) continue;
    auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    // The length is tested first, so that the two characters and the substr after it are within
    // the text. A code without words, such as a bare "AU user", fails at the " (" test.
    bool inWords = action.size() > 5 && capital(action[0]) && capital(action[1]) &&
                   action.substr(2, 2) == " (" && action.find(')') != std::string_view::npos;
    EXPECT_TRUE(inWords) << line;
  }
}

// A change that fails half-way is undone with the row it would have had; its
// refusal is written after the rollback.
TEST_F(AuditTest, RolledBackChangeLeavesOnlyItsRefusal) {
  // 3000 characters are more than the database takes for a value, so the request passes the form
  // and fails inside the change.
  std::string tooLong(3000, 'x');
  // The valid name stands before the long one, so a change without rollback could leave alice in
  // the group.
  CgiResponse r =
      act("/MM/AM", {{"NS", "ns1"}, {"GROUP", "staff"}, {"USERS", "alice"}, {"USERS", tooLong}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(rows("select uname from group_members").empty());
  // There is exactly one new row: none with outcome=ok survived the rollback. The refusal still
  // lists both names in full, the one that was too long included.
  EXPECT_EQ(
      newRows(),
      (std::vector<std::string>{
          "actor=admin address=192.0.2.7 ns=ns1 action=AM group=staff added=alice," + tooLong +
          " outcome=refused reason=Query text too long: a value is longer than the "
          "database accepts"}));
}

// No change without its row: when the row cannot be written the change is
// not made.
TEST_F(AuditTest, ChangeFailsWhenItsRowCannotBeWritten) {
  // Goes to the engine behind the test's own connection, because the table must vanish while the
  // rest of the database keeps working.
  ASSERT_TRUE(kelvoEngine(kelvo_, sock_)->executeScript("DROP TABLE audit_log"));
  expectLog_ = true;  // the refusal cannot be written either
  CgiResponse r =
      act("/UM/AU", {{"NS", "ns1"}, {"UNAME", "erin"}, {"FULL_NAME", "E"}, {"PASSWD", "pw"}});
  EXPECT_EQ(r.status, 1);
  // The page must not announce a user who was not created.
  EXPECT_EQ(r.body().find("New user"), std::string::npos);
  EXPECT_NE(r.errors.find("vantry: cannot write the audit log"), std::string::npos) << r.errors;
  // Looks in the table itself: the insert must be gone, not just unreported.
  EXPECT_TRUE(rows("select uname from users where uname='erin'").empty());

  ProcessResult init = setup({"init"}, "");  // brings the table back
  ASSERT_EQ(init.status, 0) << init.errors;
  // The same request now succeeds, which shows that the missing table was the one thing in its
  // way.
  r = act("/UM/AU", {{"NS", "ns1"}, {"UNAME", "erin"}, {"FULL_NAME", "E"}, {"PASSWD", "pw"}});
  EXPECT_EQ(r.status, 0) << r.body();
}

// Sends one password through an added user, an edited user, a refused request and the setup
// command, then searches every logged value for it and for the stored hashes.
TEST_F(AuditTest, NoPasswordOrHashReachesTheLog) {
  const std::string password = "Zq9-very-secret";
  act("/UM/AU", {{"NS", "ns1"}, {"UNAME", "frank"}, {"FULL_NAME", "F"}, {"PASSWD", password}});
  // The new password begins with the old one, so a single search for the shorter text finds both.
  act("/UM/EU", {{"NS", "ns1"},
                 {"UNAME", "frank"},
                 {"FULL_NAME", "F"},
                 {"PASSWD", password + "2"},
                 {"OLD_UNAME", "frank"}});
  act("/UM/AU", {{"NS", "ns1"}, {"UNAME", "frank"}, {"FULL_NAME", "F"}, {"PASSWD", password}});
  // This has to follow the requests: they sign in with kAdminPassword, which the command replaces.
  // The password is read from standard input.
  ASSERT_EQ(setup({"passwd", kAdmin}, password + "\n").status, 0);
  std::vector<StoredRow> hashes = rows("select passwd from users where uname='frank'");
  for (StoredRow& hash : rows("select passwd from users where uname='admin'")) {
    hashes.push_back(hash);
  }
  // One hash for frank and one for admin. If a query found none, the search below would prove less
  // than it seems to.
  ASSERT_EQ(hashes.size(), 2u);

  std::vector<StoredRow> logged = rows(kSelectRows);
  ASSERT_EQ(logged.size(), 4u);  // the second AU is refused: the name is taken
  for (const StoredRow& row : logged) {
    for (const std::string& value : row) {
      EXPECT_EQ(value.find(password), std::string::npos) << value;
      for (const StoredRow& hash : hashes) {
        // The first two characters, the salt in a traditional hash, are left off, so the rest is
        // found even if it was logged without them.
        EXPECT_EQ(value.find(hash[0].substr(2)), std::string::npos) << value;
      }
    }
  }
}

// Tests the log command of vantry-setup. The rows come from other setup commands or directly from
// write, which allows fixed times; no request to the CGI is involved, so the log holds just what
// the test put there.
class AuditLogCommandTest : public CgiTest {
 protected:
  // Takes the row by value in order to fill in an empty outcome as kOutcomeOk; the tests then
  // spell out the outcome for refusals alone.
  void write(AuditRow row) {
    if (row.outcome.empty()) row.outcome = std::string(kOutcomeOk);
    // The row goes in through a session of its own, opened on the same database the setup command
    // will read.
    Session db = openDatabase(authHost());
    ASSERT_NO_THROW(writeAuditRow(db, row));
  }

  // Runs the command with the given options and returns its standard output. It expects exit
  // status 0, so the test of bad arguments calls setup itself.
  std::string log(const std::vector<std::string>& options) {
    std::vector<std::string> args{"log"};
    args.insert(args.end(), options.begin(), options.end());
    ProcessResult r = setup(args, "");
    EXPECT_EQ(r.status, 0) << r.errors;
    return r.output;
  }

  // The setup command runs as a child of the test and so under the same user, whose name it logs.
  static std::string osUser() { return getpwuid(getuid())->pw_name; }
};

TEST_F(AuditLogCommandTest, ChangingCommandsLeaveTheirRows) {
  ASSERT_EQ(setup({"init", "--admin", "root2"}, "pw\n").status, 0);
  ASSERT_EQ(setup({"passwd", "root2"}, "pw2\n").status, 0);
  // The command fails and yet leaves a row, with its refusal, as the third expected line shows.
  ASSERT_NE(setup({"passwd", "nobody"}, "pw\n").status, 0);
  ASSERT_EQ(setup({"init"}, "").status, 0);  // changes no data: no row
  // The actor is the program with the system user in brackets. The "-" stands in the place of the
  // address, since a command line has none.
  std::string who = "vantry-setup(" + osUser() + ") - SuperUser ";
  EXPECT_EQ(
      untimedLines(log({})),
      (std::vector<std::string>{
          who + "init --admin user root2, new password", who + "passwd user root2, new password",
          who + "passwd user nobody, new password, refused: no management user nobody; "
                "'vantry-setup init --admin nobody' creates him with every privilege"}));
  // In JSON the two parts of the actor are separate fields.
  EXPECT_NE(log({"--json"}).find("\"actor\":\"vantry-setup\",\"os_user\":\"" + osUser() + "\""),
            std::string::npos);
}

TEST_F(AuditLogCommandTest, ReadsFiltersAndPrunes) {
  // The times are given, so the expected lines can be compared whole. Fields not named here keep
  // their defaults and must be missing from the printed line.
  write({.at = "2026-01-01T10:00:00Z",
         .actor = "admin",
         .address = "10.0.0.1",
         .ns = "ns1",
         .action = "EU",
         .user = "bob",
         .newName = "robert"});
  // A list with one plain name and one holding a space, to show that the second is printed in
  // quotes.
  write({.at = "2026-01-02T10:00:00Z",
         .actor = "mgr",
         .address = "10.0.0.2",
         .ns = "ns1",
         .action = "AM",
         .group = "staff",
         .added = {"carol", "dave x"}});
  // Written later, timed earlier: the time orders the log.
  write({.at = "2025-12-31T23:59:59Z",
         .actor = "admin",
         .address = "10.0.0.1",
         .ns = "SuperUser",
         .action = "UP",
         .user = "mgr",
         .target = "ns1",
         .levelBefore = 1,
         .levelAfter = 5});
  // The name holds an escape character, which a terminal would act on if it were printed as it is.
  write({.at = "2026-01-03T00:00:00Z",
         .actor = "admin",
         .address = "10.0.0.1",
         .ns = "ns2",
         .action = "AU",
         .user = "e\x1b[31mvil",
         .passwordSet = true,
         .outcome = std::string(kOutcomeRefused),
         .reason = "Username already exists!"});

  // The namespace changed is ns1, although the action took place in SuperUser; the filter on ns1
  // below must find this line too.
  const std::string up =
      "2025-12-31T23:59:59Z admin 10.0.0.1 SuperUser UP (update privileges) user mgr, "
      "namespace ns1, level 1 -> 5\n";
  const std::string eu =
      "2026-01-01T10:00:00Z admin 10.0.0.1 ns1 EU (edit a user) renamed bob -> robert\n";
  const std::string am =
      "2026-01-02T10:00:00Z mgr 10.0.0.2 ns1 AM (add members) group staff, +carol +\"dave x\"\n";
  // The escape character comes out as the four characters \x1b, and the name is put in quotes.
  const std::string au =
      "2026-01-03T00:00:00Z admin 10.0.0.1 ns2 AU (add a user) user \"e\\x1b[31mvil\", "
      "new password, refused: Username already exists!\n";
  // Both limits include their own moment: the fifth filter keeps eu, timed exactly at --since, and
  // am, timed exactly at --until, where the missing seconds count as 00. A bare date means its
  // midnight, so --until 2026-01-01 gives up alone; eu, from ten o'clock that day, is already past
  // it.
  const struct {
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {{}, up + eu + am + au},
      {{"--namespace", "ns1"}, up + eu + am},  // the namespace worked in, or worked on
      {{"--user", "mgr"}, up + am},            // acting, or acted on
      {{"--user", "robert"}, eu},
      {{"--user", "carol"}, am},
      {{"--since", "2026-01-01T10:00:00Z", "--until", "2026-01-02T10:00"}, eu + am},
      {{"--since", "2026-01-02"}, am + au},
      {{"--until", "2026-01-01"}, up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    EXPECT_EQ(log(c.options), c.expected);
  }

  // Every field is present even when it has no value: null for a text or a level, [] for a list,
  // false for the password. A level that was not set thus differs from level 0.
  EXPECT_EQ(log({"--user", "robert", "--json"}),
            "{\"time\":\"2026-01-01T10:00:00Z\",\"actor\":\"admin\",\"os_user\":null,"
            "\"address\":\"10.0.0.1\",\"namespace\":\"ns1\",\"action\":\"EU\",\"user\":\"bob\","
            "\"group\":null,\"area\":null,\"target_namespace\":null,\"new_name\":\"robert\","
            "\"added\":[],\"removed\":[],\"level_before\":null,\"level_after\":null,"
            "\"password_set\":false,\"detail\":null,\"outcome\":\"ok\",\"reason\":null}\n");
  EXPECT_NE(log({"--user", "e\x1b[31mvil", "--json"}).find("\"user\":\"e\\u001b[31mvil\""),
            std::string::npos);

  // The date counts as midnight, so up and eu go, and am, from ten o'clock on that same day,
  // stays.
  EXPECT_EQ(log({"--prune-before", "2026-01-02"}),
            "Removed 2 entries older than 2026-01-02T00:00:00Z.\n");
  // Pruning logs itself with the current time, so its line comes after am and au. That time is not
  // known beforehand, which is why the start is compared exactly and the new line is searched for.
  std::string left = log({});
  EXPECT_EQ(left.substr(0, am.size() + au.size()), am + au);
  EXPECT_NE(left.find(" SuperUser log --prune-before removed 2 entries before "
                      "2026-01-02T00:00:00Z\n"),
            std::string::npos)
      << left;
}

TEST_F(AuditLogCommandTest, BadArgumentsAreRefused) {
  // In turn: a word that is no date, a month 13, an hour 25, two options that exclude each other,
  // an option without its value, and an unknown option.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"log", "--since", "yesterday"},
           {"log", "--until", "2026-13-01"},
           {"log", "--prune-before", "2026-01-01T25:00"},
           {"log", "--prune-before", "2026-01-01", "--json"},
           {"log", "--user"},
           {"log", "--verbose"},
       }) {
    ProcessResult r = setup(args, "");
    // The exit status must be 2 in all these cases, not merely different from 0.
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.errors.find("vantry-setup: log: "), std::string::npos) << r.errors;
  }
}

}  // namespace
}  // namespace vantry::testing
