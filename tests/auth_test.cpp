// The credential and privilege check, seen through the start page and menus.
#include "access/auth.h"

#include "tests/cgi_harness.h"
#include "tests/page_texts.h"
#include "web/codecs.h"

namespace vantry::testing {
namespace {

class AuthTest : public CgiTest {
 protected:
  CgiResponse withHeader(const std::string& header, const std::string& pathInfo = "/MENU",
                         const std::string& query = "") {
    return get(pathInfo, query, {{"HTTP_AUTHORIZATION", header}});
  }
};

std::string b64(const std::string& text) {
  return base64Encode(text);
}

TEST_F(AuthTest, DecodesTheCredentialsByTheRules) {
  addManager("colon", "a:b:c", {{"SuperUser", 0}});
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
  addUser("Other", "outsider", "pw");
  sql("insert into perms (namespace,uname,level) values ('SuperUser','outsider',63)");
  CgiResponse r = withHeader(basicAuth("outsider", "pw"));
  EXPECT_EQ(r.output, accessDeniedText("Invalid Username"));
}

TEST_F(AuthTest, StoredHashesThatCannotMatch) {
  for (const char* hash : {"", "x", "*0"}) {
    sql("delete from users where uname='odd'");
    sql(std::string("insert into users (namespace,uname,passwd,full_name) values "
                    "('SuperUser','odd','") +
        hash + "','')");
    sql("insert into perms (namespace,uname,level) values ('SuperUser','odd',63)");
    CgiResponse r = withHeader(basicAuth("odd", ""), "/MENU");
    EXPECT_EQ(r.status, 1) << hash;
    r = withHeader(basicAuth("odd", "anything"), "/MENU");
    EXPECT_EQ(r.output, accessDeniedText("Bad Passwd")) << hash;
  }
}

TEST_F(AuthTest, TraditionalHashWithItsSalt) {
  sql("insert into users (namespace,uname,passwd,full_name) values "
      "('SuperUser','old','ZqT2XrZo5ab/Q','')");  // "secret" with the salt Zq
  sql("insert into perms (namespace,uname,level) values ('SuperUser','old',0)");
  EXPECT_EQ(withHeader(basicAuth("old", "secret")).status, 0);
  EXPECT_EQ(withHeader(basicAuth("old", "Secret")).output, accessDeniedText("Bad Passwd"));
}

TEST_F(AuthTest, PermsDecideTheNamespace) {
  addManager("none", "pw", {});
  addManager("elsewhere", "pw", {{"alpha", 63}});
  addManager("zero", "pw", {{"SuperUser", 0}, {"alpha", 0}});

  EXPECT_EQ(withHeader(basicAuth("none", "pw")).output,
            accessDeniedText("You have no management permission"));
  EXPECT_EQ(withHeader(basicAuth("elsewhere", "pw")).output,
            accessDeniedText("No Access To Namespace 'SuperUser'"));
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
  message.resize(kMessageBufSize - 1);
  EXPECT_EQ(r.output, accessDeniedText(message));
}

TEST_F(AuthTest, DatabaseTroubleGivesTheErrorPage) {
  std::string missingConf = (dir_ / "missing.conf").string();
  CgiResponse r = get("/MENU", "", {{"KELVO_CONF", missingConf}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, errorPageText("Cannot read the configuration file " + missingConf));

  std::ofstream(dir_ / "nohost.conf") << "[other]\nauth_host = /tmp\n";
  r = get("/MENU", "", {{"KELVO_CONF", (dir_ / "nohost.conf").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.body().find("No item auth_host in section [quillon]"), std::string::npos);

  std::ofstream(dir_ / "gone.conf")
      << "[quillon]\nauth_host = " << (dir_ / "gone").string() << "\n";
  r = get("/MENU", "", {{"KELVO_CONF", (dir_ / "gone.conf").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.body().find("Vantry Error!  -  Cannot reach database host"), std::string::npos);
}

}  // namespace
}  // namespace vantry::testing
