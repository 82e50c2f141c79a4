// The credential and privilege check, seen through the start page and menus.
#include "access/auth.h"

#include "policy/basic_credentials.h"
#include "tests/cgi_harness.h"
#include "tests/page_texts.h"

namespace vantry::testing {
namespace {

// Adds one helper to the base fixture, which already holds admin with his password and full level
// in SuperUser.
class AuthTest : public CgiTest {
 protected:
  // Sends a GET whose Authorization header replaces the one from baseEnv. Without a query the menu
  // is that of the namespace SuperUser.
  CgiResponse withHeader(const std::string& header, const std::string& pathInfo = "/MENU",
                         const std::string& query = "") {
    return get(pathInfo, query, {{"HTTP_AUTHORIZATION", header}});
  }
};

// Encodes a text as it stands, which allows forms that basicAuth cannot build, such as one without
// a colon.
std::string b64(const std::string& text) {
  return policy::base64Encode(text);
}

TEST_F(AuthTest, DecodesTheCredentialsByTheRules) {
  // A password with colons of its own. Level 0 is enough, since the cases only open the menu.
  addManager("colon", "a:b:c", {{"SuperUser", 0}});
  // In "admin:\r\nsecret\nmore" the line breaks before the password are skipped and the next one
  // ends it, which leaves "secret". The first colon after the name divides the text: "colon:a:b:c"
  // opens the menu, while "colon:a" is a wrong password. A name of 100 characters is treated as if
  // it were missing, not as unknown.
  const struct {
    std::string header;
    const char* message;  // nullptr: the menu opens
  } cases[] = {
      {"Basic " + b64("admin:secret"), nullptr},
      {"Bearer " + b64("admin:secret"), nullptr},     // the scheme word is not examined
      {"Basic  \t " + b64("admin:secret"), nullptr},  // blanks before the text
      {"Basic " + b64("::admin:secret"), nullptr},    // leading colons skipped
      {"Basic " + b64("admin:\r\nsecret\nmore"), nullptr},
      {"Basic " + b64("colon:a:b:c"), nullptr},  // a colon inside the password
      {"Basic", "No Passwd"},
      {"Basic " + b64("adminsecret"), "Missing Username or Passwd"},
      {"Basic " + b64("admin:"), "Missing Username or Passwd"},
      {"Basic " + b64("admin:\n"), "Missing Username or Passwd"},
      {"Basic " + b64(":secret"), "Missing Username or Passwd"},
      {"Basic " + b64(std::string(100, 'u') + ":secret"), "Missing Username or Passwd"},
      {"Basic " + b64("nobody:secret"), "Invalid Username"},
      {"Basic " + b64("admin:wrong"), "Bad Passwd"},
      {"Basic " + b64("colon:a"), "Bad Passwd"},
  };
  for (const auto& c : cases) {
    CgiResponse r = withHeader(c.header);
    // A refusal must match the whole output, headers included, and end with status 1; a success is
    // recognised by the menu's title.
    if (c.message) {
      EXPECT_EQ(r.status, 1) << c.header;
      EXPECT_EQ(r.output, accessDeniedText(c.message)) << c.header;
    } else {
      EXPECT_EQ(r.status, 0) << c.header << "\n" << r.output.substr(0, 600);
      EXPECT_NE(r.body().find("Super User Management"), std::string::npos) << c.header;
    }
  }
}

TEST_F(AuthTest, OnlyManagementUsersLogIn) {
  // This user has the right name, the right password and level 63 for SuperUser, but belongs to
  // the namespace Other. The answer is the same as for an unknown name, so a row in perms alone
  // does not make a management user.
  addUser("Other", "outsider", "pw");
  sql("insert into perms (namespace,uname,level) values ('SuperUser','outsider',63)");
  CgiResponse r = withHeader(basicAuth("outsider", "pw"));
  EXPECT_EQ(r.output, accessDeniedText("Invalid Username"));
}

// A stored text that is no hash crypt can check refuses the login; the
// reason goes to the web server's error log.
TEST_F(AuthTest, StoredHashesThatCannotMatch) {
  // Without this, run would count the expected line on standard error as a failure.
  expectLog_ = true;
  for (const char* hash : {"", "x", "*0", "$9$abc$def", "!locked", "!$6$salt$hash"}) {
    // The same user is made anew for each hash, so the rows of the round before must go first.
    sql("delete from users where uname='odd'");
    sql("delete from perms where uname='odd'");
    // Inserted as plain text, because addUser would store a valid hash of whatever it is given.
    sql(std::string("insert into users (namespace,uname,passwd,full_name) values "
                    "('SuperUser','odd','") +
        hash + "','')");
    sql("insert into perms (namespace,uname,level) values ('SuperUser','odd',63)");
    // An empty password must be refused as well, above all when the stored hash is empty too and a
    // plain comparison would find them equal.
    CgiResponse r = withHeader(basicAuth("odd", ""), "/MENU");
    EXPECT_EQ(r.status, 1) << hash;
    r = withHeader(basicAuth("odd", "anything"), "/MENU");
    EXPECT_EQ(r.output, accessDeniedText("Bad Passwd")) << hash;
    // The whole error text is compared: one line that names the user but does not quote the stored
    // hash.
    EXPECT_EQ(r.errors,
              "vantry: the stored password hash of odd is in no format this system can verify\n")
        << hash;
  }
}

TEST_F(AuthTest, TraditionalHashWithItsSalt) {
  // A fixed hash, not one made by addUser, so the check is held to a known value and not to the
  // program's own hashing.
  sql("insert into users (namespace,uname,passwd,full_name) values "
      "('SuperUser','old','ZqT2XrZo5ab/Q','')");  // "secret" with the salt Zq
  sql("insert into perms (namespace,uname,level) values ('SuperUser','old',0)");
  EXPECT_EQ(withHeader(basicAuth("old", "secret")).status, 0);
  // A difference in the case of one letter is enough to refuse.
  EXPECT_EQ(withHeader(basicAuth("old", "Secret")).output, accessDeniedText("Bad Passwd"));
}

TEST_F(AuthTest, PermsDecideTheNamespace) {
  // Three managers with the same password: one without any row in perms, one with rights in alpha
  // alone, and one with level 0 in both namespaces.
  addManager("none", "pw", {});
  addManager("elsewhere", "pw", {{"alpha", 63}});
  addManager("zero", "pw", {{"SuperUser", 0}, {"alpha", 0}});

  // No row at all and no row for the namespace asked for give different messages.
  EXPECT_EQ(withHeader(basicAuth("none", "pw")).output,
            accessDeniedText("You have no management permission"));
  EXPECT_EQ(withHeader(basicAuth("elsewhere", "pw")).output,
            accessDeniedText("No Access To Namespace 'SuperUser'"));
  // The manager just refused for SuperUser gets in when the query names his own namespace.
  CgiResponse r = withHeader(basicAuth("elsewhere", "pw"), "/MENU", "NS=alpha");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body().find(contextTable("elsewhere", "alpha")), std::string::npos);

  // Level 0 opens the start page and the menus.
  EXPECT_EQ(withHeader(basicAuth("zero", "pw"), "").status, 0);
  EXPECT_EQ(withHeader(basicAuth("zero", "pw"), "/MENU", "NS=alpha").status, 0);
}

TEST_F(AuthTest, LongNamespaceIsCutInTheMessage) {
  std::string ns(300, 'n');
  CgiResponse r = get("/MENU", "NS=" + ns);
  std::string message = "No Access To Namespace '" + ns + "'";
  // The full message has 24 + 300 + 1 = 325 characters. It is cut to one less than
  // kMessageBufSize, which must lie below that length for the test to see a cut; a larger size
  // would make resize add null characters.
  message.resize(kMessageBufSize - 1);
  EXPECT_EQ(r.output, accessDeniedText(message));
}

// Before the credentials are checked, the page is anyone's: it names no
// file, folder or host; the web server's error log gets the detail.
TEST_F(AuthTest, DatabaseTroubleGivesAnErrorPageNamingNothing) {
  expectLog_ = true;
  // An auth_host is there, but in another section, so it must not be used.
  std::ofstream(dir_ / "nohost.conf") << "[other]\nauth_host = /tmp\n";
  std::ofstream(dir_ / "gone.conf")
      << "[quillon]\nauth_host = " << (dir_ / "gone").string() << "\n";
  std::ofstream(dir_ / "relative.conf") << "[quillon]\nauth_host = var/lib/vantry\n";
  // Each configuration with the text its failure must leave in the error log. missing.conf is
  // never written, and the folder named in gone.conf is never created.
  const struct {
    std::string conf, logged;
  } cases[] = {
      {(dir_ / "missing.conf").string(),
       "Cannot read the configuration file " + (dir_ / "missing.conf").string()},
      {(dir_ / "nohost.conf").string(), "No item auth_host in section [quillon]"},
      {(dir_ / "gone.conf").string(), "Cannot reach database host"},
      {(dir_ / "relative.conf").string(),
       "auth_host must be an absolute folder path or a postgresql:// URI, not 'var/lib/vantry'"},
  };
  for (const auto& c : cases) {
    // Each configuration is tried with valid credentials, which need the database, and with some
    // that cannot be decoded.
    for (const std::string& credentials :
         {basicAuth(kAdmin, kAdminPassword), std::string("Basic anything")}) {
      // KELVO_CONF given here takes the place of the working file from baseEnv.
      CgiResponse r =
          get("/MENU", "", {{"KELVO_CONF", c.conf}, {"HTTP_AUTHORIZATION", credentials}});
      EXPECT_EQ(r.status, 1) << c.conf;
      if (credentials.starts_with("Basic any")) {
        // Undecodable credentials are refused before the database is opened.
        EXPECT_EQ(r.output, accessDeniedText("Missing Username or Passwd")) << c.conf;
        continue;
      }
      EXPECT_EQ(r.output, errorPageText("The authentication database is not available")) << c.conf;
      EXPECT_EQ(r.output.find(dir_.string()), std::string::npos);
      // The detail withheld from the page must be found in the log.
      EXPECT_NE(r.errors.find("vantry: " + c.logged), std::string::npos) << r.errors;
    }
  }
}

}  // namespace
}  // namespace vantry::testing
