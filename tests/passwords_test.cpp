// Password schemes: the hashes new passwords get, the stored ones that still
// verify, and the upgrade of a management user's hash when he logs in.
#include "client/passwords.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/query_text.h"
#include "tests/cgi_harness.h"
#include "tests/page_texts.h"

namespace vantry::testing {
namespace {

const std::string kUnknownSchemePage =
    errorPageText("The password scheme in the configuration is not known");

std::string actionPage(const std::string& heading, const std::string& text) {
  return kPageHeader + "<CENTER><H1><I>" + heading + "</H1></I>\n</CENTER><P><BR>\n" +
         contextTable("admin", "SuperUser") + "<P><BR><FONT SIZE=+1><CENTER>\n<p>\n" + text +
         "<A HREF=/cgi-bin/vantry>Return to Main Menu</A>\n" + kPageFooter;
}

bool isDesHash(const std::string& hash) {
  return hash.size() == 13 &&
         hash.find_first_not_of(
             "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
             std::string::npos;
}

// Whether `hash` is in the format whose prefix is `prefix` ("" for des).
bool hasFormat(const std::string& hash, const std::string& prefix) {
  return prefix.empty() ? isDesHash(hash) : hash.starts_with(prefix) && hash.size() > 30;
}

class PasswordsTest : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    std::ostringstream text;
    text << std::ifstream(conf_).rdbuf();
    baseConf_ = text.str();
  }

  // The configuration with `line` in a [vantry] section.
  void configure(const std::string& line) {
    std::ofstream(conf_, std::ios::trunc) << baseConf_ << "[vantry]\n" << line << "\n";
  }
  void useScheme(const std::string& name) { configure("password_scheme = " + name); }

  // A management user with level 0 over SuperUser and the stored hash given.
  void storeManager(const std::string& name, const std::string& hash) {
    sql(formatQueryText("delete from users where uname='%s'", {name}));
    sql(formatQueryText("delete from perms where uname='%s'", {name}));
    sql(
        formatQueryText("insert into users (namespace,uname,passwd,full_name) "
                        "values ('SuperUser','%s','%s','')",
                        {name, hash}));
    sql(formatQueryText("insert into perms (namespace,uname,level) values ('SuperUser','%s',0)",
                        {name}));
  }

  CgiResponse logIn(const std::string& user, const std::string& password) {
    return get("/MENU", "", {{"HTTP_AUTHORIZATION", basicAuth(user, password)}});
  }
  bool canLogIn(const std::string& user, const std::string& password) {
    return logIn(user, password).status == 0;
  }

  std::string storedHash(const std::string& uname) {
    std::vector<StoredRow> found = rows(formatQueryText(
        "select passwd from users where namespace='SuperUser' and uname='%s'", {uname}));
    if (found.size() == 1) return found[0][0];
    return std::string("<").append(std::to_string(found.size())).append(" rows>");
  }

  std::string baseConf_;
};

struct SchemeCase {
  const char* name;
  const char* prefix;
  PasswordScheme scheme;
  bool readsWholePassword;
};

constexpr SchemeCase kSchemes[] = {
    {"des", "", PasswordScheme::Des, false},
    {"sha512", "$6$", PasswordScheme::Sha512, true},
    {"yescrypt", "$y$", PasswordScheme::Yescrypt, true},
    {"bcrypt", "$2b$", PasswordScheme::Bcrypt, true},
};

// AU, EU and the setup command hash with the configured scheme; the pages are
// those of every scheme, and carry no hash.
TEST_F(PasswordsTest, NewPasswordsGetTheConfiguredScheme) {
  for (const SchemeCase& c : kSchemes) {
    SCOPED_TRACE(c.name);
    useScheme(c.name);
    std::string user = std::string("u_") + c.name;
    std::string twin = std::string("v_") + c.name;
    for (const std::string& name : {user, twin}) {
      CgiResponse r =
          post("/UM/AU", "NS=SuperUser&UNAME=" + name + "&FULL_NAME=U&PASSWD=abcdefgh-one");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, actionPage("Add User", "New user '" + name + "' added<p><br><br><br>\n"));
      sql("insert into perms (namespace,uname,level) values ('SuperUser','" + name + "',0)");
    }
    std::string hash = storedHash(user);
    EXPECT_TRUE(hasFormat(hash, c.prefix)) << hash;
    EXPECT_NE(storedHash(twin), hash) << "two hashes with the same salt";
    EXPECT_TRUE(canLogIn(user, "abcdefgh-one"));
    EXPECT_EQ(canLogIn(user, "abcdefgh-two"), !c.readsWholePassword);
    EXPECT_FALSE(canLogIn(user, "abcdefg"));
    EXPECT_EQ(storedHash(user), hash) << "a login rewrote a hash of the configured scheme";

    CgiResponse r = post("/UM/EU", "NS=SuperUser&OLD_UNAME=" + user + "&UNAME=" + user +
                                       "&FULL_NAME=U&PASSWD=ijklmnop-new");
    EXPECT_EQ(r.output, actionPage("Edit User", "User Edited<p><br><br>\n"));
    EXPECT_TRUE(hasFormat(storedHash(user), c.prefix)) << storedHash(user);
    EXPECT_TRUE(canLogIn(user, "ijklmnop-new"));
    EXPECT_EQ(canLogIn(user, "ijklmnop-old"), !c.readsWholePassword);

    ProcessResult set = setup({"passwd", twin}, "qrstuvwx-set\n");
    EXPECT_EQ(set.status, 0) << set.errors;
    EXPECT_TRUE(hasFormat(storedHash(twin), c.prefix)) << storedHash(twin);
    EXPECT_TRUE(canLogIn(twin, "qrstuvwx-set"));
    set = setup({"init", "--admin", "root"}, "qrstuvwx-set\n");
    EXPECT_EQ(set.status, 0) << set.errors;
    EXPECT_TRUE(hasFormat(storedHash("root"), c.prefix)) << storedHash("root");
  }
}

// Hashes of every format side by side, under the default setting: each user
// logs in with his password and no other, and no hash is rewritten (a des
// setting never weakens a strong hash).
TEST_F(PasswordsTest, MixedHashesAllVerifyUnderTheDefault) {
  const struct {
    std::string user, hash;
  } cases[] = {
      {"d", hashPassword("pw-d", PasswordScheme::Des).value()},
      {"s", hashPassword("pw-s", PasswordScheme::Sha512).value()},
      {"y", hashPassword("pw-y", PasswordScheme::Yescrypt).value()},
      {"b", hashPassword("pw-b", PasswordScheme::Bcrypt).value()},
      // Formats that no setting makes but crypt verifies, as other tools store them.
      {"sha256", cryptWith("pw-sha256", "$5$saltsalt").value()},
      {"bcrypt2y", cryptWith("pw-bcrypt2y", "$2y$05$abcdefghijklmnopqrstuu").value()},
  };
  for (const auto& c : cases) storeManager(c.user, c.hash);
  for (const char* setting : {"", "password_scheme = des"}) {
    configure(setting);
    EXPECT_TRUE(canLogIn(kAdmin, kAdminPassword));
    for (const auto& c : cases) {
      EXPECT_TRUE(canLogIn(c.user, "pw-" + c.user)) << c.user << " " << setting;
      EXPECT_EQ(logIn(c.user, "pw-x").output, accessDeniedText("Bad Passwd")) << c.user;
      EXPECT_EQ(storedHash(c.user), c.hash) << c.user;
    }
  }
}

// A management user whose hash is of another scheme gets one of the
// configured scheme at his next login, once, made from the password he gave.
TEST_F(PasswordsTest, LoginUpgradesTheHashOnce) {
  const struct {
    PasswordScheme from;
    const char* to;
    const char* prefix;
  } cases[] = {
      {PasswordScheme::Des, "sha512", "$6$"},       {PasswordScheme::Des, "yescrypt", "$y$"},
      {PasswordScheme::Des, "bcrypt", "$2b$"},      {PasswordScheme::Sha512, "yescrypt", "$y$"},
      {PasswordScheme::Yescrypt, "bcrypt", "$2b$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string old = hashPassword("abcdefgh-one", c.from).value();
    storeManager("long", old);
    useScheme(c.to);

    EXPECT_EQ(logIn("long", "wrong").output, accessDeniedText("Bad Passwd"));
    EXPECT_EQ(storedHash("long"), old) << "a refused login rewrote the hash";

    EXPECT_TRUE(canLogIn("long", "abcdefgh-one"));
    std::string upgraded = storedHash("long");
    EXPECT_TRUE(hasFormat(upgraded, c.prefix)) << upgraded;

    EXPECT_TRUE(canLogIn("long", "abcdefgh-one"));
    EXPECT_EQ(storedHash("long"), upgraded) << "the upgraded hash was made again";
    EXPECT_FALSE(canLogIn("long", "abcdefgh-two"));
    EXPECT_FALSE(canLogIn("long", "abcdefgh"));
  }
}

// The upgrade comes before the action's own statements in the same request.
TEST_F(PasswordsTest, UpgradeInARequestThatChangesData) {
  useScheme("yescrypt");
  CgiResponse r = post("/UM/AU", "NS=SuperUser&UNAME=new&FULL_NAME=N&PASSWD=pw");
  EXPECT_EQ(r.output, actionPage("Add User", "New user 'new' added<p><br><br><br>\n"));
  EXPECT_TRUE(hasFormat(storedHash(kAdmin), "$y$")) << storedHash(kAdmin);
  EXPECT_TRUE(hasFormat(storedHash("new"), "$y$")) << storedHash("new");
}

// Makes every update of users fail until it goes out of scope.
class UsersReadOnly {
 public:
  UsersReadOnly(Engine& engine, bool server) : engine_(engine), server_(server) {
    drop();
    bool made = server_ ? engine_.executeScript(
                              "CREATE FUNCTION refuse_update() RETURNS trigger LANGUAGE plpgsql "
                              "AS $$BEGIN RAISE EXCEPTION 'users are read-only'; END$$;"
                              "CREATE TRIGGER refuse_update BEFORE UPDATE ON users "
                              "FOR EACH ROW EXECUTE FUNCTION refuse_update()")
                        : engine_.executeScript(
                              "CREATE TRIGGER refuse_update BEFORE UPDATE ON users "
                              "BEGIN SELECT RAISE(ABORT, 'users are read-only'); END");
    EXPECT_TRUE(made) << engine_.errorMessage();
  }
  ~UsersReadOnly() { drop(); }
  UsersReadOnly(const UsersReadOnly&) = delete;
  UsersReadOnly& operator=(const UsersReadOnly&) = delete;

 private:
  void drop() {
    engine_.executeScript(server_ ? "DROP TRIGGER IF EXISTS refuse_update ON users;"
                                    "DROP FUNCTION IF EXISTS refuse_update()"
                                  : "DROP TRIGGER IF EXISTS refuse_update");
  }
  Engine& engine_;
  bool server_;
};

// A hash that cannot be stored never refuses the login, nor breaks the
// request's later queries and its action.
TEST_F(PasswordsTest, UpgradeThatCannotBeStoredStillLogsIn) {
  expectLog_ = true;
  useScheme("sha512");
  std::string old = storedHash(kAdmin);
  UsersReadOnly readOnly(*kelvoEngine(kelvo_, sock_), onServer());

  CgiResponse r = get("/MENU");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body().find("Super User Management"), std::string::npos) << r.output;
  EXPECT_NE(r.errors.find("vantry: cannot store the new password hash of admin: "),
            std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find("users are read-only"), std::string::npos) << r.errors;
  EXPECT_EQ(storedHash(kAdmin), old);

  r = post("/UM/AU", "NS=SuperUser&UNAME=new&FULL_NAME=N&PASSWD=pw");
  EXPECT_EQ(r.output, actionPage("Add User", "New user 'new' added<p><br><br><br>\n"));
  EXPECT_TRUE(hasFormat(storedHash("new"), "$6$")) << storedHash("new");
}

// The commands that hash a password warn once, on standard error, while new
// hashes are DES; the configuration is the operator's to change.
TEST_F(PasswordsTest, SetupWarnsWhileNewPasswordsGetDes) {
  const std::string warning =
      "vantry-setup: warning: new passwords get DES hashes, of which only the first 8 "
      "characters count; set password_scheme = yescrypt in [vantry] of " +
      conf_.string() + "\n";
  const struct {
    const char* setting;
    bool warns;
  } cases[] = {{"", true}, {"password_scheme = des", true}, {"password_scheme = yescrypt", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    configure(c.setting);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init"}, {"init", "--admin", "new"}, {"passwd", kAdmin}}) {
      ProcessResult set = setup(args, "Long-password-1\n");
      EXPECT_EQ(set.status, 0) << args[0] << set.errors;
      EXPECT_EQ(set.errors, c.warns ? warning : "") << args[0];
    }
  }
}

// An unknown setting is the operator's to mend: the pages after a good
// password and the setup command say so, the details go to standard error,
// nothing is hashed with another scheme.
TEST_F(PasswordsTest, UnknownSchemeIsAnError) {
  expectLog_ = true;
  std::string adminHash = storedHash(kAdmin);
  for (const char* value : {"md5", "SHA512", ""}) {
    SCOPED_TRACE(value);
    useScheme(value);
    std::string logged = "Unknown password_scheme '" + std::string(value) +
                         "' in section [vantry] of " + conf_.string() +
                         ": use des, sha512, yescrypt or bcrypt";

    // Refused credentials never get as far as the setting.
    CgiResponse r = logIn(kAdmin, "wrong");
    EXPECT_EQ(r.output, accessDeniedText("Bad Passwd"));
    EXPECT_EQ(r.errors, "");

    r = logIn(kAdmin, kAdminPassword);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, kUnknownSchemePage);
    EXPECT_NE(r.errors.find("vantry: " + logged), std::string::npos) << r.errors;

    r = post("/UM/AU", "NS=SuperUser&UNAME=new&FULL_NAME=N&PASSWD=pw");
    EXPECT_EQ(r.output, kUnknownSchemePage);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init"}, {"init", "--admin", "new"}, {"passwd", kAdmin}}) {
      ProcessResult set = setup(args, "pw\n");
      EXPECT_EQ(set.status, 1) << args[0];
      EXPECT_EQ(set.errors, "vantry-setup: " + logged + "\n");
    }
    EXPECT_EQ(storedHash(kAdmin), adminHash);
    EXPECT_EQ(storedHash("new"), "<0 rows>");
  }
}

}  // namespace
}  // namespace vantry::testing
