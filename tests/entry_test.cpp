// The entry: credentials required, form input, PATH_INFO and dispatch.
#include "tests/cgi_harness.h"
#include "tests/page_texts.h"
#include "web/form.h"

namespace vantry::testing {
namespace {

// Runs CGI requests through the harness and checks the exit status together with the output, from
// the credentials and the form input to the choice of page by the first word of PATH_INFO.
// Requests carry the administrator's credentials unless a test overrides HTTP_AUTHORIZATION. The
// parsed form is not visible from outside, so several tests ask for a namespace the administrator
// cannot manage and read its name back from the refusal with refusedNamespace. Where a page must
// be exact, the whole output is compared; elsewhere a telling fragment is searched for.
class EntryTest : public CgiTest {};

const std::string kSuperUserMenu =
    "<CENTER><H1><I>Super User Management</H1></I>\n"
    "</CENTER><P><BR>\n";

TEST_F(EntryTest, NoCredentialsGiveTheAccessDeniedPageWithStatusZero) {
  // "<unset>" stands for a variable missing from the environment, as opposed to one that is
  // present but empty; both must give the same page.
  for (const char* header : {"<unset>", ""}) {
    CgiResponse r = get("/MENU", "", {{"HTTP_AUTHORIZATION", header}});
    EXPECT_EQ(r.status, 0) << header;
    EXPECT_EQ(r.output, accessDeniedText("No Auth Info")) << header;
  }
}

TEST_F(EntryTest, PathInfoWithoutWordsRunsTheStartPage) {
  for (const char* pathInfo : {"<unset>", "", "/", "//", "///"}) {
    CgiResponse r = get(pathInfo);
    EXPECT_EQ(r.status, 0) << pathInfo;
    EXPECT_NE(r.output.find("Please select a namespace"), std::string::npos) << pathInfo;
  }
}

TEST_F(EntryTest, WordsSplitOnRunsOfSlashes) {
  // Words after the first do not change the page, and the last path holds five words, the most
  // that is accepted.
  for (const char* pathInfo : {"/MENU", "/MENU/", "MENU", "//MENU//x", "/MENU/a/b/c/d"}) {
    CgiResponse r = get(pathInfo);
    EXPECT_EQ(r.status, 0) << pathInfo;
    EXPECT_NE(r.body().find(kSuperUserMenu), std::string::npos) << pathInfo;
  }
}

TEST_F(EntryTest, ASixthWordIsRefused) {
  CgiResponse r = get("/MENU/a/b/c/d/e");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, errorPageText("Bad option specification"));
}

TEST_F(EntryTest, UnknownWordShowsTheDataBlockAndTheNamespaceMenu) {
  const struct {
    const char* pathInfo;
    // The data block shows the first word with its leading slash if one was sent, escaped for
    // HTML. "/menu" lands here because words are matched by case.
    const char* shown;
  } cases[] = {{"/XY/AB", "/XY"}, {"XY/AB", "XY"}, {"/menu", "/menu"}, {"/<b>", "/&lt;b&gt;"}};
  for (const auto& c : cases) {
    CgiResponse r = get(c.pathInfo);
    EXPECT_EQ(r.status, 0) << c.pathInfo;
    std::string expectedStart = kPageHeader + "<PRE>\nDATA = '" + c.shown + "'\n</PRE>" +
                                "<CENTER><H1><I>Authentication Management</H1></I>\n";
    EXPECT_EQ(r.output.substr(0, expectedStart.size()), expectedStart) << c.pathInfo;
    // The data block and the menu share one page, so the header and the footer must each be
    // written once.
    EXPECT_EQ(occurrences(r.output, "Status: "), 1) << c.pathInfo;
    EXPECT_EQ(occurrences(r.output, "<address>"), 1) << c.pathInfo;
  }
}

// A refused sign-in on the fallback path is the whole 401 page, so that the
// browser asks for credentials again.
TEST_F(EntryTest, FallbackRefusesBeforeWritingAnything) {
  // This user may manage Elsewhere but not SuperUser, the namespace used when NS is absent; the
  // administrator is the reverse. The last two cases therefore fail on access although their
  // passwords are right.
  addManager("other", "otherpw", {{"Elsewhere", 63}});
  const struct {
    const char* query;
    std::string authorization;
    const char* message;
  } cases[] = {
      {"", basicAuth(kAdmin, "wrong"), "Bad Passwd"},
      {"", basicAuth("nobody", "secret"), "Invalid Username"},
      {"", "Basic", "No Passwd"},
      {"NS=Elsewhere", basicAuth(kAdmin, kAdminPassword), "No Access To Namespace 'Elsewhere'"},
      {"", basicAuth("other", "otherpw"), "No Access To Namespace 'SuperUser'"},
  };
  for (const auto& c : cases) {
    CgiResponse r = get("/XY/AB", c.query, {{"HTTP_AUTHORIZATION", c.authorization}});
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, accessDeniedText(c.message)) << c.message;
  }
}

// The namespace a request works in shows in the refusal for a namespace the
// user cannot manage, which makes the form input visible.
std::string refusedNamespace(const CgiResponse& r) {
  const std::string start = "No Access To Namespace '";
  std::size_t from = r.body().find(start);
  // Keeps a page without a refusal apart from a refusal that names the empty namespace, which
  // returns "".
  if (from == std::string::npos) return "<none>";
  from += start.size();
  // Searching for the quote together with the closing tag keeps a quote inside the name from
  // ending it early. The second argument of substr is a length, hence the subtraction.
  return r.body().substr(from, r.body().find("'</H3>", from) - from);
}

TEST_F(EntryTest, GetFormInputSetsTheNamespace) {
  // Repeated fields are joined with byte 1, and a bare NS adds an empty value, so "ns=x&NS=y&NS"
  // gives y, the separator and nothing after it; the lower-case ns is another field. The "&amp;"
  // comes from the page's escaping, not from the form reader.
  const struct {
    const char* query;
    const char* ns;
  } cases[] = {
      {"NS=other", "other"}, {"NS=x&NS=y", "x\x01y"},   {"NS=a\\&b", "a&amp;b"},
      {"NS=%41+b", "A b"},   {"ns=x&NS=y&NS", "y\x01"},
  };
  for (const auto& c : cases) {
    CgiResponse r = get("/MENU", c.query);
    EXPECT_EQ(r.status, 1) << c.query;
    EXPECT_EQ(refusedNamespace(r), c.ns) << c.query;
  }
}

TEST_F(EntryTest, PostReadsTheBodyOnly) {
  CgiResponse r = post("/MENU", "NS=fromBody", {{"QUERY_STRING", "NS=fromQuery"}});
  EXPECT_EQ(refusedNamespace(r), "fromBody");

  // CONTENT_LENGTH 0 reads the empty text: no NS, so SuperUser.
  r = post("/MENU", "", {{"QUERY_STRING", "NS=fromQuery"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body().find(kSuperUserMenu), std::string::npos);

  // Without CONTENT_LENGTH nothing is read.
  r = run({{"REQUEST_METHOD", "POST"}, {"PATH_INFO", "/MENU"}, {"QUERY_STRING", "NS=x"}}, "NS=y");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body().find(kSuperUserMenu), std::string::npos);

  // A short body gives a shorter text.
  r = post("/MENU", "NS=abc", {{"CONTENT_LENGTH", "100"}});
  EXPECT_EQ(refusedNamespace(r), "abc");
  // A leading blank and a plus sign are accepted in the length. Five bytes of the body are
  // "NS=ab", so the rest is left out.
  r = post("/MENU", "NS=abcdef", {{"CONTENT_LENGTH", " +5"}});
  EXPECT_EQ(refusedNamespace(r), "ab");
}

TEST_F(EntryTest, EmptyNamespaceFieldIsTheEmptyNamespace) {
  CgiResponse r = get("/MENU", "NS=");
  EXPECT_EQ(refusedNamespace(r), "");
  // A row for the empty namespace is enough to open it, which shows that "NS=" is not replaced by
  // SuperUser.
  sql("insert into perms (namespace,uname,level) values ('','admin',0)");
  r = get("/MENU", "NS=");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body().find(contextTable("admin", "")), std::string::npos);
}

TEST_F(EntryTest, InputBeyondTheLimitsIsRefused) {
  const struct {
    std::string body;
    const char* message;
  } cases[] = {
      {std::string(32, 'N') + "=x", "Form field name too long"},
      {"NS=" + std::string(10240, 'x'), "Form field value too long"},
      {"NS=a%00b", "Form field value holds a NUL byte"},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/MENU", c.body);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, errorPageText(c.message));
  }
  // The body sent is empty, so this refusal rests on the declared length alone.
  CgiResponse r = post("/MENU", "", {{"CONTENT_LENGTH", "2000000"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, errorPageText("Request body too large"));
}

// The form is read before the credentials are checked, so any sender can
// make the program read a large one: it must cost time linear in its size.
TEST_F(EntryTest, LargeFormOfDistinctNamesIsAnswered) {
  std::string body = "NS=SuperUser";
  // Each number becomes a distinct field name without a value. A step adds at most 11 bytes, an
  // ampersand and ten digits, so stopping 16 short keeps the body under the limit.
  for (int i = 0; body.size() < kMaxContentLength - 16; ++i) {
    body.append("&").append(std::to_string(i));
  }
  CgiResponse r = post("/UM", body, {{"HTTP_AUTHORIZATION", "Basic any"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, accessDeniedText("Missing Username or Passwd"));

  // With valid credentials the same body must still lead to the page's form.
  r = post("/UM", body);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM>"), std::string::npos);
}

}  // namespace
}  // namespace vantry::testing
