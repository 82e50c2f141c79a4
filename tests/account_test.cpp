// The self-service page against a real database: who may sign in, each
// refusal of a change and the change itself, the listing of groups and
// areas with its escaping, the throttle, and the gate after a change.
#include "account/account.h"

#include <map>
#include <string>
#include <vector>

#include "client/passwords.h"
#include "client/query_text.h"
#include "gate/authorizer.h"
#include "gate/store.h"
#include "tests/cgi_harness.h"
#include "web/codecs.h"

namespace vantry::testing {
namespace {

// Runs the account program as a CGI process against a test database and checks its response, the
// stored hash and the audit rows. SetUp stores one namespace with one user; accountEnv describes a
// valid request, account runs it, and page and change wrap the two for viewing and for posting the
// form. Tests alter single variables of that request or add groups and areas first. The last test
// also asks a gate living in the test's own process, which reads the same database.
constexpr const char* kNs = "site";
// Ten characters, as many as the default minimum length, so that the case using the name as a
// password is refused for equalling the name and not for being short. The SQL in the helpers
// spells out this name and the namespace, so a change here must be made there too.
constexpr const char* kUser = "maximilian";
// Shorter than the minimum for new passwords, which does not matter: it is only ever the current
// one.
constexpr const char* kPassword = "old-pass";
// The throttle counts per user and address, and the audit row is expected to name this one.
constexpr const char* kAddress = "192.0.2.7";

class AccountTest : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    // Not the default scheme, so a new hash starting with $6$ shows that the setting was read.
    configure("password_scheme = sha512");
    sql("insert into namespaces (namespace,descr) values ('site','')");
    addUser(kNs, kUser, kPassword, "Max Visitor");
  }

  // The configuration's [vantry] section holds `lines`.
  void configure(const std::string& lines) {
    // Replaces the whole file, so a test that calls this again must repeat the scheme. The stream
    // is a temporary and closes at the end of the statement, which puts the text on disk before
    // the program is started.
    std::ofstream(conf_, std::ios::trunc)
        << "[quillon]\nauth_host = " << authHost() << "\n[vantry]\n"
        << lines << "\n";
  }

  // A complete GET that succeeds for the right password; tests override single entries, so that
  // one difference explains the result. An empty `user` leaves the credentials out.
  Env accountEnv(const std::string& user, const std::string& password) const {
    Env env = {{"KELVO_CONF", conf_.string()}, {"GATEWAY_INTERFACE", "CGI/1.1"},
               {"REQUEST_METHOD", "GET"},      {"VANTRY_NAMESPACE", kNs},
               {"REMOTE_ADDR", kAddress},      {"HTTP_HOST", "www.example"}};
    if (!user.empty()) env["HTTP_AUTHORIZATION"] = basicAuth(user, password);
    return env;
  }

  // Runs the program once and returns its exit status, standard output and standard error. The
  // value "<unset>" takes a variable out of the environment, which is not the same as setting it
  // to an empty string. `env` is a copy, so the caller's stays whole.
  CgiResponse account(Env env, const std::string& body = "") {
    for (auto it = env.begin(); it != env.end();) {
      // Continues from the iterator that erase returns, because the erased one is no longer valid.
      it = it->second == "<unset>" ? env.erase(it) : std::next(it);
    }
    ProcessResult result = runProcess(VANTRY_ACCOUNT_BIN, {}, env, body);
    return {result.status, result.output, result.errors};
  }

  CgiResponse page(const std::string& user = kUser, const std::string& password = kPassword) {
    return account(accountEnv(user, password));
  }

  // Posts the form. `current` is the password typed into it, `signInPassword` the one in the
  // Authorization header; keeping them apart lets a test give a wrong current password while the
  // sign-in itself succeeds.
  CgiResponse change(const std::string& current, const std::string& fresh, const std::string& again,
                     const std::string& signInPassword = kPassword,
                     const std::string& address = kAddress) {
    // Encoding keeps characters such as é, & or = from breaking the form apart.
    std::string body = "CURRENT_PASSWD=" + urlEncode(current) + "&NEW_PASSWD=" + urlEncode(fresh) +
                       "&NEW_PASSWD_AGAIN=" + urlEncode(again);
    Env env = accountEnv(kUser, signInPassword);
    env["REQUEST_METHOD"] = "POST";
    env["CONTENT_TYPE"] = "application/x-www-form-urlencoded";
    // Counted after encoding, since it must be the number of bytes actually sent.
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    // Agrees with HTTP_HOST in accountEnv, so the cross-site check lets the request through.
    env["HTTP_ORIGIN"] = "http://www.example";
    env["REMOTE_ADDR"] = address;
    return account(env, body);
  }

  // at() throws if the user's row is gone, which fails the test instead of reading past the end.
  std::string storedHash() {
    return rows("select passwd from users where namespace='site' and uname='maximilian'")
        .at(0)
        .at(0);
  }

  // Always creates the group; `member` decides whether the user is put into it, so a test can also
  // have a group he is outside of.
  void group(const std::string& name, bool member) {
    sql(formatQueryText("insert into groups (group,descr,namespace) values ('%s','','site')",
                        {name}));
    if (!member) return;
    sql(formatQueryText(
        "insert into group_members (namespace,group,uname) values ('site','%s','maximilian')",
        {name}));
  }

  // Gives the area a single access entry. The group is not created or looked up here, so an area
  // may name one that does not exist.
  void area(const std::string& name, const std::string& url, const std::string& group,
            const std::string& acl) {
    sql(formatQueryText("insert into areas (name,url,namespace) values ('%s','%s','site')",
                        {name, url}));
    sql(formatQueryText(
        "insert into area_acl (name,offset,group,acl,namespace) values ('%s',1,'%s','%s','site')",
        {name, group, acl}));
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One request that must be refused, described by how it departs from the valid one.
struct RefusedRequest {
  const char* what;
  // Laid over accountEnv's variables; "<unset>" removes one.
  Env changes;
  // Looked for in the headers, so the code alone is enough without its reason phrase.
  const char* status;
  const char* text;
};

// Requests that get no page of the account, and change nothing.
TEST_F(AccountTest, RequestsRefusedBeforeThePage) {
  // A change that would be accepted, so in the cross-site cases only the origin can be the reason
  // for the refusal.
  std::string body =
      "CURRENT_PASSWD=old-pass&NEW_PASSWD=new-password-1&NEW_PASSWD_AGAIN=new-password-1";
  Env post = {{"REQUEST_METHOD", "POST"},
              {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
              {"CONTENT_LENGTH", std::to_string(body.size())}};
  // Adds the variables of a POST to a case's own. emplace does not overwrite, so an entry the case
  // sets itself wins.
  auto with = [&](Env changes) {
    for (auto& [k, v] : post) changes.emplace(k, v);
    return changes;
  };
  // No credentials, a wrong password, an unknown user and a user of another namespace share one
  // status and one text: the answer does not tell which of them it was.
  const RefusedRequest cases[] = {
      {"no credentials", {{"HTTP_AUTHORIZATION", "<unset>"}}, "Status: 401", "Sign in with"},
      {"wrong password",
       {{"HTTP_AUTHORIZATION", basicAuth(kUser, "wrong")}},
       "Status: 401",
       "Sign in with"},
      {"no such user",
       {{"HTTP_AUTHORIZATION", basicAuth("nobody", kPassword)}},
       "Status: 401",
       "Sign in with"},
      {"a user of another namespace",
       {{"VANTRY_NAMESPACE", "elsewhere"}},
       "Status: 401",
       "Sign in with"},
      {"no namespace from the server",
       {{"VANTRY_NAMESPACE", "<unset>"}},
       "Status: 500",
       "not set up"},
      {"a method other than GET and POST",
       {{"REQUEST_METHOD", "DELETE"}},
       "Status: 405",
       "Use GET or POST"},
      {"a change from another site", with({{"HTTP_ORIGIN", "http://evil.example"}}), "Status: 403",
       "Cross-site request refused"},
      {"a change the browser calls cross-site",
       with({{"HTTP_ORIGIN", "<unset>"}, {"HTTP_SEC_FETCH_SITE", "cross-site"}}), "Status: 403",
       "Cross-site request refused"},
  };
  std::string before = storedHash();
  for (const RefusedRequest& c : cases) {
    Env env = accountEnv(kUser, kPassword);
    for (const auto& [name, value] : c.changes) env[name] = value;
    // Read after the changes are applied, so the body goes only with the cases that really post.
    bool posts = env["REQUEST_METHOD"] == "POST";
    CgiResponse response = account(env, posts ? body : "");
    EXPECT_TRUE(contains(response.headers(), c.status)) << c.what << "\n" << response.output;
    EXPECT_TRUE(contains(response.body(), c.text)) << c.what << "\n" << response.output;
    // The status alone would not show that the form was left out of the answer.
    EXPECT_FALSE(contains(response.body(), "Change your password")) << c.what;
  }
  EXPECT_EQ(storedHash(), before);
  // One check after all the cases: none of them may have left a row.
  EXPECT_TRUE(rows("select id from audit_log").empty());
}

// A quote inside a quoted header value needs a backslash, so the namespace say "hi" has to appear
// as say \"hi\". The empty user sends no credentials, which brings up the challenge. The newline
// at the end of the expected text makes sure that nothing follows the charset.
TEST_F(AccountTest, TheRealmNamesTheNamespace) {
  sql("insert into namespaces (namespace,descr) values ('say \"hi\"','')");
  Env env = accountEnv("", "");
  env["VANTRY_NAMESPACE"] = "say \"hi\"";
  CgiResponse response = account(env);
  EXPECT_TRUE(contains(response.headers(),
                       "WWW-Authenticate: Basic realm=\"say \\\"hi\\\"\", charset=\"UTF-8\"\n"))
      << response.headers();
}

// One posted form with the message it must produce; the sign-in is right in all of them.
struct ChangeCase {
  const char* what;
  std::string settings;  // of [vantry], beside the scheme
  std::string current;
  std::string fresh;
  std::string again;
  // Also tells whether the change is accepted: only kChanged means that it is.
  std::string message;
};

// Every case starts from the same hash, an empty audit log and its own settings, so their order
// does not matter. Refused ones must leave hash and log alone; accepted ones must store a hash of
// the new password and exactly one audit row.
TEST_F(AccountTest, ChangesOfThePassword) {
  // Exactly at the limit; the case with one more x must be refused and this one accepted, which
  // fixes the boundary from both sides.
  std::string longest(kMaxHashablePassword, 'x');
  // Lengths sit just below the limits: nine digits against 10, fifteen characters against 16. The
  // nine é take 18 bytes in UTF-8, so a count of bytes would let them pass and only a count of
  // characters refuses them.
  const ChangeCase cases[] = {
      {"wrong current password", "", "not-it", "new-password-1", "new-password-1",
       std::string(account::kWrongCurrent)},
      {"the two new ones differ", "", kPassword, "new-password-1", "new-password-2",
       std::string(account::kNewDiffer)},
      {"shorter than the default minimum", "", kPassword, "123456789", "123456789",
       account::tooShortMessage(10)},
      {"characters, not bytes, are counted", "", kPassword, "ééééééééé", "ééééééééé",
       account::tooShortMessage(10)},
      {"shorter than the configured minimum", "min_password_length = 16", kPassword,
       "fifteen-chars-x", "fifteen-chars-x", account::tooShortMessage(16)},
      {"the user name", "", kPassword, kUser + std::string(), kUser + std::string(),
       std::string(account::kEqualsName)},
      {"too long to hash", "", kPassword, longest + "x", longest + "x",
       std::string(account::kTooLongToHash)},
      {"the longest that can be hashed", "", kPassword, longest, longest,
       std::string(account::kChanged)},
      {"accepted", "", kPassword, "new-password-1", "new-password-1",
       std::string(account::kChanged)},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the old password back after an accepted case. Storing it as DES makes the later check
    // for $6$ meaningful, since the hash cannot have had that form before.
    sql(formatQueryText("update users set passwd='%s' where uname='maximilian'",
                        {hashPassword(kPassword, PasswordScheme::Des).value()}));
    sql("delete from audit_log");
    configure("password_scheme = sha512\n" + c.settings);
    std::string before = storedHash();

    CgiResponse response = change(c.current, c.fresh, c.again);
    EXPECT_TRUE(contains(response.headers(), "Status: 200")) << response.output;
    // The page escapes its messages, so the expected one has to be escaped in the same way.
    EXPECT_TRUE(contains(response.body(), escapeHtml(c.message))) << response.body();
    EXPECT_EQ(response.errors, "");
    bool accepted = c.message == account::kChanged;
    // The HTTP status is 200 either way; the exit status is what separates an accepted change from
    // a refused one.
    EXPECT_EQ(response.status, accepted ? 0 : 1);
    if (!accepted) {
      EXPECT_EQ(storedHash(), before);
      EXPECT_TRUE(rows("select id from audit_log").empty());
      continue;
    }
    std::string after = storedHash();
    EXPECT_TRUE(after.starts_with("$6$")) << "hashed with the configured scheme";
    EXPECT_TRUE(passwordMatches(c.fresh, after));
    std::vector<StoredRow> audit = rows(
        "select actor, namespace, action, uname, password_set, detail, outcome, address"
        " from audit_log");
    // Fatal on purpose: the lines below read the first row.
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0],
              (StoredRow{kUser, kNs, "passwd", kUser, "1", "self-service", "ok", kAddress}));
    // Reads the text columns, free ones like detail and reason included, to show that neither the
    // new password nor its hash has got into one of them.
    std::vector<StoredRow> texts = rows(
        "select at, actor, os_user, address, namespace, action, uname, group, area,"
        " target, new_name, added, removed, detail, outcome, reason from audit_log");
    for (const std::string& column : texts.at(0)) {
      EXPECT_FALSE(contains(column, after)) << "the hash is in the audit row";
      EXPECT_FALSE(contains(column, c.fresh)) << "the password is in the audit row";
    }
  }
}

// Five areas, one rule each: a group he is in, the public group, a group he is not in, a group
// that does not exist, and an access list of methods. The first two and the last must be listed,
// the others must be missing.
TEST_F(AccountTest, ThePageShowsGroupsAndTheAreasThatAdmitHim) {
  group("staff", true);
  group("readers", false);
  area("docs", "/docs", "staff", "GET, HEAD");
  // Admits him without membership, and the empty method list must show as "every method".
  area("open", "/open", "** Public **", "");
  area("readers only", "/read", "readers", "");
  area("missing group", "/gone", "ghosts", "");
  // Separated by a space and partly in lower case; the page must show it as "POST, PUT".
  area("upload", "http://files.example/up", "staff", "POST put");

  CgiResponse response = page();
  std::string body = response.body();
  EXPECT_TRUE(contains(response.headers(), "Status: 200")) << response.output;
  EXPECT_TRUE(contains(body, "<dd>maximilian</dd>"));
  EXPECT_TRUE(contains(body, "<dd>Max Visitor</dd>"));
  EXPECT_TRUE(contains(body, "<li>staff</li>"));
  EXPECT_FALSE(contains(body, "<li>readers</li>"));
  // What follows the name's cell in the table; an empty string marks an area that must not be
  // listed.
  const std::map<std::string, std::string> expected = {
      {"docs", "<a href=\"/docs\">/docs</a></td><td>GET, HEAD</td>"},
      {"open", "<a href=\"/open\">/open</a></td><td>every method</td>"},
      {"upload",
       "<a href=\"http://files.example/up\">http://files.example/up</a></td><td>POST, "
       "PUT</td>"},
      {"readers only", ""},
      {"missing group", ""},
  };
  for (const auto& [name, row] : expected) {
    // Joined with the expected text, it ties the link and the methods to this very area; found
    // separately they could belong to another row.
    std::string cell = "<tr><td>" + name + "</td><td>";
    if (row.empty()) {
      EXPECT_FALSE(contains(body, cell)) << name;
    } else {
      EXPECT_TRUE(contains(body, cell + row)) << name << "\n" << body;
    }
  }
  EXPECT_TRUE(contains(body, "name=\"viewport\""));
  EXPECT_TRUE(contains(body, "<label for=\"current\">"));
  EXPECT_TRUE(contains(body, "<a href=\"/\">"));
}

// Puts markup into each stored text the page shows: full name, group, area name and address. Each
// must come out escaped, and the raw tags must appear nowhere.
TEST_F(AccountTest, StoredTextsAreEscaped) {
  sql("update users set full_name='<i>Max</i> & co' where uname='maximilian'");
  group("<b>staff</b>", true);
  // The quote in the address would end the href attribute if it were not turned into &quot;.
  area("<script>alert(1)</script>", "/x\"><script>y</script>", "<b>staff</b>", "");
  // Contains nothing that escaping would change, so only a check of the scheme keeps it from
  // becoming a link.
  area("scripted", "javascript:alert(1)", "<b>staff</b>", "");

  std::string body = page().body();
  EXPECT_TRUE(contains(body, "&lt;i&gt;Max&lt;/i&gt; &amp; co"));
  EXPECT_TRUE(contains(body, "<li>&lt;b&gt;staff&lt;/b&gt;</li>"));
  EXPECT_TRUE(contains(body, "<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
  EXPECT_TRUE(contains(body, "href=\"/x&quot;&gt;&lt;script&gt;y&lt;/script&gt;\""));
  // Searched in the whole body, so the page's own markup may not use this tag or <b> either.
  EXPECT_FALSE(contains(body, "<script>"));
  EXPECT_FALSE(contains(body, "<b>"));
  EXPECT_FALSE(contains(body, "href=\"javascript:")) << "only a web address becomes a link";
}

// The limit is ten wrong passwords. Five and four wrong current ones make nine, and one failed
// sign-in makes the tenth, so both kinds must go into the same count.
TEST_F(AccountTest, WrongPasswordsAreThrottledPerUserAndAddress) {
  for (int i = 0; i < 5; ++i) change("not-it", "new-password-1", "new-password-1");
  // Signs in with the right password between the wrong ones. If that cleared the count, the block
  // below would not come.
  EXPECT_TRUE(contains(page().headers(), "Status: 200")) << "a page view forgets nothing";
  for (int i = 0; i < 4; ++i) change("not-it", "new-password-1", "new-password-1");
  CgiResponse sign = page(kUser, "also-wrong");  // the tenth
  EXPECT_TRUE(contains(sign.headers(), "Status: 401"));

  // Everything in this request is right, so only the earlier attempts can be the reason for the
  // 429.
  CgiResponse blocked = change(kPassword, "new-password-1", "new-password-1");
  EXPECT_TRUE(contains(blocked.headers(), "Status: 429")) << blocked.output;
  EXPECT_TRUE(contains(blocked.body(), escapeHtml(account::kThrottled)));
  EXPECT_TRUE(passwordMatches(kPassword, storedHash()));

  // The same user from another address is not held up, which shows that the address is part of the
  // count.
  CgiResponse elsewhere =
      change(kPassword, "new-password-1", "new-password-1", kPassword, "198.51.100.9");
  EXPECT_TRUE(contains(elsewhere.body(), escapeHtml(account::kChanged))) << elsewhere.output;
}

// Nine wrong ones stay one below the limit, an accepted change follows, then nine more. Had the
// first nine been kept, the total of eighteen would block the last change; its success shows that
// the count began anew.
TEST_F(AccountTest, TheRightCurrentPasswordForgetsTheWrongOnes) {
  for (int i = 0; i < 9; ++i) change("not-it", "new-password-1", "new-password-1");
  // Fatal on purpose: the requests below sign in with the password set here.
  ASSERT_TRUE(contains(change(kPassword, "new-password-1", "new-password-1").body(),
                       escapeHtml(account::kChanged)));
  // The fourth argument is the new password, since the old one no longer signs in.
  for (int i = 0; i < 9; ++i)
    change("not-it", "new-password-2", "new-password-2", "new-password-1");
  CgiResponse still =
      change("new-password-1", "new-password-2", "new-password-2", "new-password-1");
  EXPECT_TRUE(contains(still.body(), escapeHtml(account::kChanged))) << still.output;
}

// Feeds the gate request variables from a map in place of a server's environment. The pointers it
// returns lead into the map, so they hold only as long as the object does.
class MapParams final : public gate::RequestParams {
 public:
  explicit MapParams(std::map<std::string, std::string> params) : params_(std::move(params)) {}
  const char* get(const char* name) const override {
    // A variable that is not there gives nullptr, not an empty string.
    auto found = params_.find(name);
    return found == params_.end() ? nullptr : found->second.c_str();
  }

 private:
  std::map<std::string, std::string> params_;
};

// The gate remembers verified passwords; its memory is keyed by the stored
// hash, so the old password stops working on the next request.
TEST_F(AccountTest, TheGateRefusesTheOldPasswordOnTheNextRequest) {
  group("staff", true);
  area("docs", "/docs", "staff", "");
  // One gate serves all four questions; a new one for each would have no memory, and the test
  // would show nothing.
  gate::Authorizer gate{gate::GateSettings{}};
  gate::Store store(authHost());
  // Asks for a page below the area and returns the status. The parameters are a temporary that
  // lives until the whole expression, handle included, is done.
  auto ask = [&](const std::string& password) {
    return gate
        .handle(MapParams({{"VANTRY_NAMESPACE", kNs},
                           {"REQUEST_URI", "/docs/a"},
                           {"REQUEST_METHOD", "GET"},
                           {"REMOTE_ADDR", kAddress},
                           {"SERVER_NAME", "www.example"},
                           {"SERVER_PORT", "80"},
                           {"HTTP_AUTHORIZATION", basicAuth(kUser, password)}}),
                store)
        .status;
  };
  ASSERT_EQ(ask(kPassword), 200);
  ASSERT_EQ(ask(kPassword), 200);  // now from the gate's memory
  ASSERT_TRUE(contains(change(kPassword, "new-password-1", "new-password-1").body(),
                       escapeHtml(account::kChanged)));
  // The change went through another process, so the gate was not told of it. It has to notice from
  // the stored hash; a memory keyed by name and password alone would still answer 200.
  EXPECT_EQ(ask(kPassword), 401);
  EXPECT_EQ(ask("new-password-1"), 200);
}

}  // namespace
}  // namespace vantry::testing
