// The operator's command line.
#include "tests/cgi_harness.h"

namespace vantry::testing {
namespace {

// Each test runs the setup program as a child process, then looks at the result from two sides:
// what the program printed and returned, and what it left behind. The latter is read from the
// stored rows or tried out by a real sign-in through menuStatus, so a password counts as set only
// when the CGI accepts it.
class SetupTest : public CgiTest {
 protected:
  // The result is the exit status of the CGI process, not an HTTP code: these tests expect 0 when
  // the credentials open the menu and 1 when they are refused.
  int menuStatus(const std::string& user, const std::string& password) {
    return get("/MENU", "", {{"HTTP_AUTHORIZATION", basicAuth(user, password)}}).status;
  }
};

TEST_F(SetupTest, InitIsIdempotentAndAdminGetsEveryPrivilege) {
  // This test never creates kAdmin itself, so the account is there before the body starts. Running
  // init over it must leave its password working.
  ProcessResult again = setup({"init"}, "");
  EXPECT_EQ(again.status, 0) << again.errors;
  EXPECT_EQ(menuStatus(kAdmin, kAdminPassword), 0);

  // The password arrives on standard input. The sign-in below uses it without the line end, so the
  // newline must not become part of it.
  ProcessResult made = setup({"init", "--admin", "root"}, "rootpw\n");
  EXPECT_EQ(made.status, 0) << made.errors;
  EXPECT_EQ(menuStatus("root", "rootpw"), 0);
  // 63 is 32+16+8+4+2+1, that is, all six privilege bits set.
  EXPECT_EQ(rows("select level from perms where uname='root' and namespace='SuperUser'"),
            (std::vector<StoredRow>{{"63"}}));
  EXPECT_EQ(rows("select namespace from namespaces where namespace='SuperUser'").size(), 1u);

  // Again for the same name: a new password, still one row each.
  made = setup({"init", "--admin", "root"}, "newpw\n");
  EXPECT_EQ(made.status, 0) << made.errors;
  // Trying both passwords shows that the new one replaced the old one instead of being accepted
  // beside it.
  EXPECT_EQ(menuStatus("root", "newpw"), 0);
  EXPECT_EQ(menuStatus("root", "rootpw"), 1);
  EXPECT_EQ(rows("select uname from users where uname='root'").size(), 1u);
  // Without a namespace condition, this also rules out a stray row for root in another namespace.
  EXPECT_EQ(rows("select level from perms where uname='root'").size(), 1u);
  EXPECT_EQ(rows("select namespace from namespaces where namespace='SuperUser'").size(), 1u);
}

TEST_F(SetupTest, PasswdChangesTheManagementUsersPassword) {
  ProcessResult changed = setup({"passwd", kAdmin}, "another\n");
  EXPECT_EQ(changed.status, 0) << changed.errors;
  EXPECT_EQ(menuStatus(kAdmin, "another"), 0);
  EXPECT_EQ(menuStatus(kAdmin, kAdminPassword), 1);
  std::vector<StoredRow> hash = rows("select passwd from users where uname='admin'");
  ASSERT_EQ(hash.size(), 1u);
  // Only the length is checked. The password typed above has 7 characters, so a stored value of 13
  // cannot be the plain text.
  EXPECT_EQ(hash[0][0].size(), 13u);
}

TEST_F(SetupTest, ErrorsAreReportedWithANonZeroStatus) {
  // The leading newline ties the hint to the end of the error: a row that appends it fails if
  // anything stands between the two.
  const std::string tryHelp = "\nTry 'vantry-setup --help'.\n";
  // Status 1 marks a command that was understood but could not be carried out, 2 a wrong command
  // line. A blank line and no input at all both count as an empty password, and an empty NAMESPACE
  // argument is reported like an absent one.
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string conf;  // empty: the test's configuration
    int status;
    std::string message;
  } cases[] = {
      {{"passwd", "nobody"},
       "pw\n",
       "",
       1,
       "no management user nobody; 'vantry-setup init --admin nobody' creates him"},
      {{"init", "--admin", "x"}, "\n", "", 1, "empty password refused"},
      {{"init", "--admin", "x"}, "", "", 1, "empty password refused"},
      {{"init"},
       "",
       "/nonexistent/kelvo.conf",
       1,
       "vantry-setup: Cannot read the configuration file /nonexistent/kelvo.conf: No such file or "
       "directory\n"},
      {{"init"}, "", "/", 1, "Cannot read the configuration file /: Is a directory\n"},
      {{}, "", "", 2, "usage: vantry-setup"},
      // A wrong command line names what is wrong.
      {{"bogus"}, "", "", 2, "vantry-setup: unknown command 'bogus'" + tryHelp},
      {{"init", "--admin"}, "", "", 2, "vantry-setup: init: --admin needs a NAME" + tryHelp},
      {{"init", "--root", "x"}, "", "", 2, "vantry-setup: init: unknown option '--root'"},
      {{"passwd"}, "", "", 2, "vantry-setup: passwd: NAME is missing" + tryHelp},
      {{"import", "Sales"},
       "",
       "",
       2,
       "vantry-setup: import: --htpasswd FILE is missing" + tryHelp},
      {{"import", "--htpasswd", "f"}, "", "", 2, "vantry-setup: import: NAMESPACE is missing"},
      {{"import", "Sales", "--htpasswd"}, "", "", 2, "import: --htpasswd needs a value"},
      {{"import", "Sales", "--htpasswd", "f", "--force"},
       "",
       "",
       2,
       "import: unknown option '--force'"},
      {{"export", "Sales", "--htpasswd", "f", "--htpasswd", "g"},
       "",
       "",
       2,
       "export: --htpasswd is given twice"},
      {{"export", "", "--htpasswd", "f"}, "", "", 2, "export: NAMESPACE is missing"},
  };
  for (const auto& c : cases) {
    Env env{{"KELVO_CONF", c.conf.empty() ? conf_.string() : c.conf}};
    // The program is started directly because the configuration path changes from row to row.
    ProcessResult r = runProcess(VANTRY_SETUP_BIN, c.args, env, c.input);
    EXPECT_EQ(r.status, c.status) << c.message;
    // The message is searched for as a part of the error output, so a row may give just the piece
    // that tells its case apart.
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
}

TEST_F(SetupTest, HelpPrintsTheUsageAndSucceeds) {
  for (const char* option : {"--help", "-h"}) {
    // No KELVO_CONF is passed, as help has to work without a configuration. Asked for, the usage
    // goes to standard output with status 0; the empty command line above gets it as an error.
    ProcessResult r = runProcess(VANTRY_SETUP_BIN, {option}, {}, "");
    EXPECT_EQ(r.status, 0) << option;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.output.rfind("usage: vantry-setup init [--admin NAME]\n", 0), 0u) << r.output;
    EXPECT_EQ(r.errors, "") << option;
  }
}

// perms holds one row per namespace and user. A database from before that
// rule may hold two; init names them and changes nothing.
TEST_F(SetupTest, InitRefusesDuplicatePermsRows) {
  sql("insert into perms (namespace,uname,level) values ('alpha','sam',1)");
  // The index makes a second row impossible...
  EXPECT_NE(kelvoQuery(kelvo_, sock_,
                       "insert into perms (namespace,uname,level) values "
                       "('alpha','sam',2)"),
            0);
  // ...so an older database is made by dropping it.
  ASSERT_TRUE(kelvoEngine(kelvo_, sock_)->executeScript("DROP INDEX perms_namespace_uname_unique"));
  // Together with the first row, alpha/sam now has levels 1, 2 and 3, yet the report must name the
  // pair once.
  for (int level : {2, 3}) {
    sql("insert into perms (namespace,uname,level) values ('alpha','sam'," + std::to_string(level) +
        ")");
  }
  // These two rows agree in level too, so duplicates have to be found by namespace and user alone.
  sql("insert into perms (namespace,uname,level) values ('beta','sam',1)");
  sql("insert into perms (namespace,uname,level) values ('beta','sam',1)");

  ProcessResult r = setup({"init", "--admin", "root"}, "rootpw\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("perms holds more than one row for:\n"
                          "  namespace 'alpha', user 'sam'\n"
                          "  namespace 'beta', user 'sam'\n"),
            std::string::npos)
      << r.errors;
  // A password was supplied, but the refused init must leave no trace of the new user.
  EXPECT_TRUE(rows("select uname from users where uname='root'").empty());
  // Three rows for alpha and two for beta are all still there.
  EXPECT_EQ(rows("select level from perms where uname='sam' order by namespace,level").size(), 5u);

  // This leaves the single alpha row with level 3; both beta rows have level 1 and go.
  sql("delete from perms where uname='sam' and level<>3");
  r = setup({"init"}, "");
  EXPECT_EQ(r.status, 0) << r.errors;
  // Level 2 is no longer stored, so the insert can fail only because init has put the unique index
  // on the pair back.
  EXPECT_NE(kelvoQuery(kelvo_, sock_,
                       "insert into perms (namespace,uname,level) values "
                       "('alpha','sam',2)"),
            0);
}

TEST_F(SetupTest, UnreachableEmbeddedDatabase) {
  if (onServer()) GTEST_SKIP() << "about the embedded engine";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // program reads it. The directory it names is not created.
  std::ofstream(dir_ / "gone.conf")
      << "[quillon]\nauth_host = " << (dir_ / "gone").string() << "\n";
  ProcessResult r =
      runProcess(VANTRY_SETUP_BIN, {"init"}, {{"KELVO_CONF", (dir_ / "gone.conf").string()}}, "");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.errors.find("Cannot reach database host"), std::string::npos) << r.errors;

  // A database file that is not a database.
  std::filesystem::create_directory(dir_ / "bad");
  std::ofstream(dir_ / "bad" / "quillon.db") << "this is not a database file at all........";
  std::ofstream(dir_ / "bad.conf") << "[quillon]\nauth_host = " << (dir_ / "bad").string() << "\n";
  r = runProcess(VANTRY_SETUP_BIN, {"init"}, {{"KELVO_CONF", (dir_ / "bad.conf").string()}}, "");
  EXPECT_NE(r.status, 0);
  // Just the program's own prefix is required, so the wording after it can change without breaking
  // this test.
  EXPECT_NE(r.errors.find("vantry-setup: "), std::string::npos) << r.errors;
}

}  // namespace
}  // namespace vantry::testing
