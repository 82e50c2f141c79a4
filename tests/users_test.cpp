// User management through the CGI: the pages, the actions and what they leave
// in the database.
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "access/auth.h"
#include "client/query_text.h"
#include "tests/cgi_harness.h"
#include "tests/form_body.h"
#include "tests/page_texts.h"
#include "web/codecs.h"
#include "web/framing.h"

namespace vantry::testing {
namespace {

const std::string& kHeader = kPageHeader;

std::string footer() {
  return kPageFooter;
}

// Takes the namespace first, whereas contextTable takes the user first. Both are strings, so a
// swapped pair would compile and only show up as a wrong page.
std::string context(const std::string& ns, const std::string& user = "admin") {
  return contextTable(user, ns);
}

// Adding and editing must refuse such a name with the same words, so both tables of refusals share
// this text.
const std::string kUnusableName = "A username cannot contain a colon or a control character!";

// The part that success and error pages of an action have in common. The user is the one who acts,
// not the one acted upon, and has to be passed when a test logs in as somebody other than admin.
std::string actionOpening(const std::string& heading, const std::string& ns,
                          const std::string& user = "admin") {
  return kHeader + title(heading) + "</CENTER><P><BR>\n" + context(ns, user) +
         "<P><BR><FONT SIZE=+1><CENTER>\n<p>\n";
}

// The text goes into the page as HTML without escaping, so a caller who expects a name with
// special characters must pass its escaped form. The context is that of admin, as there is no
// parameter for another user.
std::string actionSuccess(const std::string& heading, const std::string& ns,
                          const std::string& text) {
  return actionOpening(heading, ns) + text + kMainMenuLink + footer();
}

// The expected page ends with the error block: neither the menu link nor the footer is added here,
// unlike after a success.
std::string actionError(const std::string& heading, const std::string& ns,
                        const std::string& message, const std::string& user = "admin") {
  return actionOpening(heading, ns, user) + errorBlock(message);
}

// Makes a quoted literal for the queries of the tests. Names such as o'b would end the literal
// early if they were put between quotes without the escaping.
std::string q(const std::string& text) {
  std::string quoted(1, '\'');
  quoted.append(escapeQueryText(text)).push_back('\'');
  return quoted;
}

class UsersTest : public CgiTest {
 protected:
  // Level 1 is the user management bit alone. The insert adds a row and does not raise an existing
  // one, so a test that needs more rights in the namespace updates the level afterwards.
  void grantUserManagement(const std::string& ns, const std::string& who = kAdmin) {
    sql("insert into perms (namespace,uname,level) values (" + q(ns) + "," + q(who) + ",1)");
  }

  // Goes through the real login by asking for the menu with Basic credentials, and takes status 0
  // as success. This proves that a stored hash fits a password, which a look at the users table
  // could not show.
  bool canLogIn(const std::string& user, const std::string& password) {
    return get("/MENU", "", {{"HTTP_AUTHORIZATION", basicAuth(user, password)}}).status == 0;
  }

  // When there is not exactly one row, the result is a text such as "<0 rows>" in place of a hash,
  // so a failed comparison tells at once that the user is missing or stored twice.
  std::string storedHash(const std::string& ns, const std::string& uname) {
    std::vector<StoredRow> found =
        rows("select passwd from users where namespace=" + q(ns) + " and uname=" + q(uname));
    return found.size() == 1 ? found[0][0] : "<" + std::to_string(found.size()) + " rows>";
  }

  // Every row of the tables that user management touches, to show that a
  // refused action changed nothing.
  std::vector<StoredRow> snapshot() {
    // Each query sorts by the columns that identify a row, since the order of unsorted rows is not
    // fixed and two snapshots of the same data could then differ.
    std::vector<StoredRow> all;
    for (const char* query :
         {"select namespace,uname,passwd,full_name from users order by namespace,uname",
          "select namespace,uname,level from perms order by namespace,uname",
          "select namespace,group,uname from group_members order by namespace,group,uname",
          "select namespace,group,uname from group_admin order by namespace,group,uname"}) {
      for (StoredRow& row : rows(query)) all.push_back(std::move(row));
      // Marks the end of each table. The last two tables have the same three columns, so without
      // the marker a row that moved from the end of one to the start of the other could go
      // unnoticed.
      all.push_back({"--"});
    }
    return all;
  }
};

// --- Pages ---------------------------------------------------------------------

std::string listPage(const std::string& nsShown, const std::string& nsField,
                     const std::string& options) {
  // The namespace comes in two forms because the page needs two: nsShown is escaped text for the
  // context table, nsField is the attribute value, with its own quotes where it needs them. For
  // "my ns&co" these are my ns&amp;co and "my ns&amp;co". The options arrive as finished HTML.
  const std::string spacer = "<TD><PRE>   </PRE>\n";
  return kHeader + title("User Management") + "</CENTER><P><BR>\n" + context(nsShown) +
         "<FONT SIZE=+1><CENTER>\n<p>\n"
         "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM>\n"
         "<INPUT TYPE=HIDDEN NAME=NS VALUE=" +
         nsField + ">\n<SELECT SIZE=8 NAME=uname>\n" + options +
         "</SELECT>\n<p><TABLE>\n"
         "<TD><IMG SRC=/Quarvex/graphics/add.gif>\n" +
         spacer + "<TD><IMG SRC=/Quarvex/graphics/delete.gif>\n" + spacer +
         "<TD><IMG SRC=/Quarvex/graphics/edit.gif>\n" + spacer +
         "<TD><IMG SRC=/Quarvex/graphics/view.gif>\n<TR>\n"
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=ADD>\n" +
         spacer + "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=DELETE>\n" + spacer +
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=EDIT>\n" + spacer +
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=VIEW>\n"
         "<TR></TABLE><P>\n"
         "<INPUT TYPE=SUBMIT VALUE=Execute></FORM>\n<BR>" +
         kMainMenuLink + "</CENTER><p>\n" + footer();
}

// The users are added out of order, so insertion order cannot pass. In byte order Z (0x5A) comes
// before a (0x61), a name comes before a longer one that starts with it (a, then a'b), and a
// leading blank (0x20) sorts ahead of letters.
TEST_F(UsersTest, ListPageShowsTheNamespacesUsersInByteOrder) {
  const struct {
    std::string ns, nsShown, nsField;
    std::vector<std::string> users;
    std::string options;
  } cases[] = {
      {"empty", "empty", "empty", {}, ""},
      {"alpha",
       "alpha",
       "alpha",
       {"b", "a'b", "a", "Z", "x<y"},
       "<OPTION>Z\n<OPTION>a\n<OPTION>a'b\n<OPTION>b\n<OPTION>x&lt;y\n"},
      // A browser would trim and collapse the blanks of an option's text.
      {"my ns&co",
       "my ns&amp;co",
       "\"my ns&amp;co\"",
       {"one two", "two  blanks", " lead"},
       "<OPTION VALUE=\" lead\"> lead\n<OPTION>one two\n"
       "<OPTION VALUE=\"two  blanks\">two  blanks\n"},
  };
  // This user belongs to a namespace that no case lists, so he would spoil every expected page if
  // the list were not limited to its namespace.
  addUser("other", "elsewhere", "pw");
  for (const auto& c : cases) {
    grantUserManagement(c.ns);
    for (const std::string& user : c.users) addUser(c.ns, user, "pw");
    CgiResponse r = get("/UM", formBody({{"NS", c.ns}}));
    // Status 1 does not mean failure here: the list, the add form, the view and the edit form all
    // end with 1 when they are complete, while the delete confirmation ends with 0. The tests
    // therefore check the output along with the status.
    EXPECT_EQ(r.status, 1) << c.ns;
    EXPECT_EQ(r.output, listPage(c.nsShown, c.nsField, c.options)) << c.ns;
  }
}

TEST_F(UsersTest, ViewPageShowsTheLevelOfTheCurrentNamespace) {
  // Level 0x15 is binary 010101, which sets the user, group and privilege bits and gives the
  // alternating answers expected for mgr. His 0x3f in alpha would turn every answer into Yes, so
  // it shows whether the page reads the level of the right namespace.
  addManager("mgr", "pw", {{"SuperUser", 0x15}, {"alpha", 0x3f}});
  // Gets no level at all, which must read as six times No and not as an error. The angle brackets
  // in the full name check the escaping on the way to the page.
  addUser("SuperUser", "plain", "pw", "Plain <Person>");
  const struct {
    std::string uname, fullName;
    std::vector<std::string> yesNo;  // namespace, user, area, group, member, privilege
  } cases[] = {
      {"admin", "Manager admin", {"Yes", "Yes", "Yes", "Yes", "Yes", "Yes"}},
      {"mgr", "Manager mgr", {"No", "Yes", "No", "Yes", "No", "Yes"}},
      {"plain", "Plain &lt;Person&gt;", {"No", "No", "No", "No", "No", "No"}},
  };
  // The order is that of the page and of yesNo, not of the bits: user management is the lowest bit
  // but the second label. The loop below counts to six, so both lists must keep six entries in
  // step.
  const char* labels[] = {"Namespace Management Access",    "User Management Access",
                          "Area Management Access",         "Group Management Access",
                          "Group Member Management Access", "Privilege Management Access"};
  for (const auto& c : cases) {
    std::string expected = kHeader + title("View User") + "</CENTER><P><BR>\n" +
                           context("SuperUser") + "<P><BR><FONT SIZE=+1><CENTER>\n" +
                           "<TABLE BORDER>\n<TH ALIGN=LEFT>Username<TD>" + c.uname +
                           "<TR>\n<TH ALIGN=LEFT>Full Name<TD>" + c.fullName + "<TR>\n";
    for (std::size_t i = 0; i < 6; ++i) {
      expected += std::string("<TH ALIGN=LEFT>") + labels[i] + "<TD>" + c.yesNo[i] + "<TR>\n";
    }
    expected += "</TABLE>" + footer();
    // No NS field is sent, and the expected context shows that the request then works in
    // SuperUser. Several tests below leave the field out for the same reason.
    CgiResponse r = post("/UM", formBody({{"ACTION", "VIEW"}, {"uname", c.uname}}));
    EXPECT_EQ(r.status, 1) << c.uname;
    EXPECT_EQ(r.output, expected) << c.uname;
  }
}

TEST_F(UsersTest, AddFormAndDeleteConfirmation) {
  grantUserManagement("alpha");
  // The form must carry the namespace on in a hidden NS field. Without it the submitted form would
  // be taken as one for SuperUser.
  CgiResponse r = post("/UM", formBody({{"NS", "alpha"}, {"ACTION", "ADD"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kHeader +
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM/AU>"
                          "<INPUT TYPE=HIDDEN NAME=NS VALUE=alpha>\n" +
                          title("Add User") + "</CENTER><P><BR>\n" + context("alpha") +
                          "<P><BR><FONT SIZE=+1><CENTER>\n<TABLE BORDER>\n"
                          "<TH ALIGN=LEFT>Username\n<TD><INPUT SIZE=30 NAME=UNAME><TR>\n"
                          "<TH ALIGN=LEFT>Full Name\n<TD><INPUT SIZE=30 NAME=FULL_NAME><TR>\n"
                          "<TH ALIGN=LEFT>Password\n"
                          "<TD><INPUT SIZE=30 TYPE=PASSWORD NAME=PASSWD><TR>\n"
                          "</TABLE><p><INPUT TYPE=SUBMIT VALUE=Execute>" +
                          footer());

  // The confirmation does not look the user up.
  r = post("/UM", formBody({{"NS", "alpha"}, {"ACTION", "DELETE"}, {"uname", "ghost"}}));
  EXPECT_EQ(r.status, 0);
  // The page receives the selection as uname but hands it to the action as UNAME; the two
  // spellings are different fields. The name appears twice, once as text in the question and once
  // as a quoted attribute.
  EXPECT_EQ(r.output, kHeader +
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM/DU>"
                          "<INPUT TYPE=HIDDEN NAME=NS VALUE=alpha>\n" +
                          title("Delete User") + "<P><BR>\n" + context("alpha") +
                          "<FONT SIZE=+1><P><BR>\n"
                          "Are you sure you want to delete 'ghost'?\n"
                          "<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"ghost\">\n"
                          "<p><INPUT TYPE=SUBMIT VALUE=Yes>\n"
                          "</FORM><p>\n" +
                          footer());
}

TEST_F(UsersTest, EditFormCarriesNoPasswordNorHash) {
  grantUserManagement("alpha");
  // The quotes in the full name would end the VALUE attribute early if they were not escaped, and
  // the edit box would then show only the start of the name.
  addUser("alpha", "carol", "pw", "Carol \"C\" <c>");
  CgiResponse r = post("/UM", formBody({{"NS", "alpha"}, {"ACTION", "EDIT"}, {"uname", "carol"}}));
  EXPECT_EQ(r.status, 1);
  // The password box is filled with three stars. Sent back unchanged they tell the edit action to
  // keep the stored hash, so the form has no need to contain the password or its hash.
  EXPECT_EQ(r.output,
            kHeader +
                "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM/EU>"
                "<INPUT TYPE=HIDDEN NAME=NS VALUE=alpha>\n" +
                title("Edit User") + "<P><BR>\n" + context("alpha") +
                "<FONT SIZE=+1><CENTER>\n<TABLE BORDER>\n"
                "<TH ALIGN=LEFT>Username\n<TD><INPUT SIZE=30 NAME=UNAME VALUE=\"carol\"><TR>\n"
                "<TH ALIGN=LEFT>Full Name\n"
                "<TD><INPUT SIZE=30 NAME=FULL_NAME VALUE=\"Carol &quot;C&quot; &lt;c&gt;\"><TR>\n"
                "<TH ALIGN=LEFT>Password\n"
                "<TD><INPUT SIZE=30 TYPE=PASSWORD NAME=PASSWD VALUE=\"***\"><TR>\n"
                "</TABLE><INPUT TYPE=HIDDEN NAME=OLD_UNAME VALUE=\"carol\">"
                "<p><INPUT TYPE=SUBMIT VALUE=Execute></FORM><p>\n" +
                footer());
  // States the rule on its own, so it still holds if somebody later adapts the expected page above
  // to a new form.
  EXPECT_EQ(r.output.find(storedHash("alpha", "carol")), std::string::npos);
}

TEST_F(UsersTest, PageErrors) {
  grantUserManagement("alpha");
  addUser("alpha", "known", "pw");
  addUser("beta", "elsewhere", "pw");
  // The view prints its title and context before it looks at the user, so its errors come after
  // this opening. Delete and edit check first, and their errors follow the bare header.
  const std::string viewOpening = kHeader + title("View User") + "</CENTER><P><BR>\n" +
                                  context("alpha") + "<P><BR><FONT SIZE=+1><CENTER>\n";
  // Two cases hinge on how a user is looked up: "elsewhere" exists, but only in beta, and "Known"
  // differs from the stored "known" by its capital letter. Both must be unknown in alpha.
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string output;
  } cases[] = {
      {{{"ACTION", "VIEW"}}, viewOpening + errorBlock("Missing username")},
      {{{"ACTION", "DELETE"}}, kHeader + errorBlock("Missing username")},
      {{{"ACTION", "EDIT"}}, kHeader + errorBlock("Missing username")},
      {{{"ACTION", "VIEW"}, {"uname", "elsewhere"}}, viewOpening + errorBlock("Unknown user!")},
      {{{"ACTION", "EDIT"}, {"uname", "Known"}}, kHeader + errorBlock("Unknown user!")},
      // An unknown ACTION leaves the page at its header.
      {{{"ACTION", "view"}, {"uname", "known"}}, kHeader},
      {{{"ACTION", "LIST"}}, kHeader},
  };
  for (const auto& c : cases) {
    auto fields = c.fields;
    fields.emplace_back("NS", "alpha");
    CgiResponse r = post("/UM", formBody(fields));
    // A page that consists of the header alone marks the cases with an unknown ACTION. Those end
    // with 0, whereas every case with an error message ends with 1.
    EXPECT_EQ(r.status, c.output == kHeader ? 0 : 1) << formBody(fields);
    EXPECT_EQ(r.output, c.output) << formBody(fields);
  }
}

TEST_F(UsersTest, UnknownSecondWordShowsThePageActionSelects) {
  // The word after /UM must match exactly: not in lower case, not as the start of a longer word,
  // and not in third place. All other paths fall back to the page that ACTION selects.
  for (const char* path : {"/UM/XX", "/UM/au", "/UM/AUX", "/UM/XX/AU"}) {
    CgiResponse r = post(
        path, formBody({{"ACTION", "ADD"}, {"UNAME", "x"}, {"FULL_NAME", "X"}, {"PASSWD", "pw"}}));
    EXPECT_EQ(r.status, 1) << path;
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the output begins with the add form.
    EXPECT_EQ(r.output.rfind(kHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM/AU>", 0), 0u)
        << path;
    // Without an ACTION the same path must show the list, which proves that the fallback follows
    // the field and does not always end at the add form.
    r = get(path);
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_NE(r.body().find(title("User Management")), std::string::npos) << path;
  }
  // The posts above carried every field that an add needs, so an inexact match of the path would
  // have created this user.
  EXPECT_TRUE(rows("select uname from users where uname='x'").empty());
}

TEST_F(UsersTest, NeedsUserManagementInTheNamespace) {
  // Level 0x3e is 111110 in binary, every right except user management, while alpha has just that
  // one. Neither a check for any right at all nor one that looks in the wrong namespace could pass
  // both halves of the test.
  addManager("areas", "pw", {{"SuperUser", 0x3e}, {"alpha", 0x01}});
  Env asAreas = {{"HTTP_AUTHORIZATION", basicAuth("areas", "pw")}};
  std::vector<StoredRow> before = snapshot();
  // Both the page and the action are tried, because the action can be called directly without ever
  // opening the page.
  for (const char* path : {"/UM", "/UM/AU"}) {
    CgiResponse r =
        post(path, formBody({{"UNAME", "x"}, {"FULL_NAME", "X"}, {"PASSWD", "pw"}}), asAreas);
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.output.rfind("Status: 401 Error\n", 0), 0u) << path;
  }
  EXPECT_EQ(snapshot(), before);
  // The same user with the same credentials gets in once the request names alpha, so the refusal
  // above came from the missing right and not from the login.
  CgiResponse r = post("/UM", formBody({{"NS", "alpha"}}), asAreas);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.body().find(title("User Management")), std::string::npos);
}

// --- AU ------------------------------------------------------------------------

TEST_F(UsersTest, AddStoresATraditionalHashWithARandomSalt) {
  // All three users get the same password, so any difference between their hashes has to come from
  // the salt.
  std::set<std::string> salts;
  for (const char* name : {"ann", "bob", "cy"}) {
    CgiResponse r = post("/UM/AU", formBody({{"NS", "SuperUser"},
                                             {"UNAME", name},
                                             {"FULL_NAME", "Full name"},
                                             {"PASSWD", "same pw"}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              actionSuccess("Add User", "SuperUser",
                            "New user '" + std::string(name) + "' added<p><br><br><br>\n"));
    std::string hash = storedHash("SuperUser", name);
    // A traditional crypt hash has 13 characters: two of salt and eleven of digest. The check ends
    // the test on failure, as cutting a salt out of some other text would mean nothing.
    ASSERT_EQ(hash.size(), 13u) << hash;
    EXPECT_EQ(
        hash.find_first_not_of("./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
        std::string::npos)
        << hash;
    salts.insert(hash.substr(0, 2));
    // Adding a user grants no rights, so the row in perms is inserted by hand before the login is
    // tried. Level 0 gives him a place there without any right.
    sql(std::string("insert into perms (namespace,uname,level) values ('SuperUser','") + name +
        "',0)");
    EXPECT_TRUE(canLogIn(name, "same pw")) << name;
    EXPECT_FALSE(canLogIn(name, "same pW")) << name;
  }
  // Asks for two different salts, not three, because chance may repeat one. With 64 * 64 = 4096
  // equally likely salts, a pair among three comes up about once in 1400 runs, but all three agree
  // only once in some 16.8 million.
  EXPECT_GT(salts.size(), 1u) << "every hash got the same salt";
  // Looks only for levels other than 0, so the row that the loop itself inserted does not count.
  EXPECT_TRUE(rows("select uname from perms where uname='ann' and level<>0").empty());
}

TEST_F(UsersTest, AddRefusals) {
  grantUserManagement("alpha");
  addUser("alpha", "taken", "pw");
  const std::string incomplete = "You must complete all fields!";
  // The first six cases take each of the three required fields in turn, once left out and once
  // sent empty, since the two must be refused alike.
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string message;
  } cases[] = {
      {{{"FULL_NAME", "F"}, {"PASSWD", "p"}}, incomplete},
      {{{"UNAME", "u"}, {"PASSWD", "p"}}, incomplete},
      {{{"UNAME", "u"}, {"FULL_NAME", "F"}}, incomplete},
      {{{"UNAME", ""}, {"FULL_NAME", "F"}, {"PASSWD", "p"}}, incomplete},
      {{{"UNAME", "u"}, {"FULL_NAME", ""}, {"PASSWD", "p"}}, incomplete},
      {{{"UNAME", "u"}, {"FULL_NAME", "F"}, {"PASSWD", ""}}, incomplete},
      {{{"UNAME", "taken"}, {"FULL_NAME", "F"}, {"PASSWD", "p"}},
       "Username already exists in this namespace!"},
      // Basic credentials cannot carry a colon in the name; a control byte
      // is no part of a name (two UNAME fields arrive joined by 0x01).
      {{{"UNAME", "a b:c"}, {"FULL_NAME", "F"}, {"PASSWD", "p"}}, kUnusableName},
      {{{"UNAME", "a"}, {"UNAME", "b"}, {"FULL_NAME", "F"}, {"PASSWD", "p"}}, kUnusableName},
      {{{"UNAME", "tab\there"}, {"FULL_NAME", "F"}, {"PASSWD", "p"}}, kUnusableName},
  };
  // Taken after the setup and compared once after the loop: if any one of the refused requests had
  // stored something, the comparison would fail.
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    auto fields = c.fields;
    fields.emplace_back("NS", "alpha");
    CgiResponse r = post("/UM/AU", formBody(fields));
    EXPECT_EQ(r.status, 1) << formBody(fields);
    EXPECT_EQ(r.output, actionError("Add User", "alpha", c.message)) << formBody(fields);
  }
  EXPECT_EQ(snapshot(), before);

  // The same name in another namespace is free.
  grantUserManagement("beta");
  // Three stars have their special meaning only in an edit, where there is a hash to keep. In an
  // add they must be accepted like any other password.
  CgiResponse r =
      post("/UM/AU",
           formBody({{"NS", "beta"}, {"UNAME", "taken"}, {"FULL_NAME", "F"}, {"PASSWD", "***"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rows("select uname from users where namespace='beta'"),
            std::vector<StoredRow>{{"taken"}});
}

TEST_F(UsersTest, ActionFromAnotherSiteChangesNothing) {
  // Each sender fails in one respect: a foreign origin, an opaque origin, the browser's own
  // cross-site mark without any Origin, and a matching host whose scheme differs, as the request
  // came over HTTPS but the origin says http.
  const Env senders[] = {
      {{"HTTP_HOST", "vantry.example"}, {"HTTP_ORIGIN", "http://evil.example"}},
      {{"HTTP_HOST", "vantry.example"}, {"HTTP_ORIGIN", "null"}},
      {{"HTTP_HOST", "vantry.example"}, {"HTTP_SEC_FETCH_SITE", "cross-site"}},
      {{"HTTP_HOST", "vantry.example"}, {"HTTPS", "on"}, {"HTTP_ORIGIN", "http://vantry.example"}},
  };
  std::vector<StoredRow> before = snapshot();
  for (const Env& sender : senders) {
    CgiResponse r =
        post("/UM/AU", formBody({{"UNAME", "u"}, {"FULL_NAME", "F"}, {"PASSWD", "p"}}), sender);
    EXPECT_EQ(r.status, 1);
    // The refusal follows the bare header, without the title of the action, so the check comes
    // before the action starts to print its page.
    EXPECT_EQ(r.output, kHeader + errorBlock("Cross-site request refused"));
  }
  EXPECT_EQ(snapshot(), before);
}

// A link on another site must not change anything: browsers attach the
// cached credentials to a GET, and may send neither Origin nor Referer.
TEST_F(UsersTest, ActionsComeByPostOnly) {
  // A complete edit that would give admin the password "owned". Since nothing is missing from it,
  // only the request method can be the reason for the refusal.
  const std::string attack = "UNAME=admin&OLD_UNAME=admin&FULL_NAME=x&PASSWD=owned";
  const struct {
    std::string method, pathInfo;
  } cases[] = {
      {"GET", "/UM/EU"},  {"GET", "/UM/AU"}, {"GET", "/UM/DU"},
      {"HEAD", "/UM/EU"}, {"PUT", "/UM/EU"}, {"", "/UM/EU"},
  };
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    Env env{{"REQUEST_METHOD", c.method}, {"PATH_INFO", c.pathInfo}, {"QUERY_STRING", attack}};
    // The table writes an empty method for this case, but the environment gets the marker
    // "<unset>" and not an empty string.
    if (c.method.empty()) env["REQUEST_METHOD"] = "<unset>";
    CgiResponse r = run(env);
    EXPECT_EQ(r.status, 1) << c.method << " " << c.pathInfo;
    EXPECT_EQ(r.output, kHeader + errorBlock("Actions are accepted by POST only"))
        << c.method << " " << c.pathInfo;
  }
  EXPECT_EQ(snapshot(), before);
  // Checks the outcome that matters in practice as well: the old password still opens the menu and
  // the one from the query string does not.
  EXPECT_TRUE(canLogIn(kAdmin, kAdminPassword));
  EXPECT_FALSE(canLogIn(kAdmin, "owned"));
}

// In SuperUser the users are the management users: changing one who holds
// a right that the acting user lacks would hand that right over.
TEST_F(UsersTest, NoEscalationThroughAnotherManagementUser) {
  // "helper" may manage users of SuperUser and nothing else; "boss" has more.
  addManager("helper", "pw", {{"SuperUser", PRIV_USER}, {"alpha", PRIV_USER | PRIV_AREA}});
  // In SuperUser boss is the equal of helper. The group right in alpha is the only one that helper
  // lacks, and it must be enough to protect boss, so the comparison has to cover every namespace
  // and not just the current one.
  addManager("boss", "pw", {{"SuperUser", PRIV_USER}, {"alpha", PRIV_USER | PRIV_GROUP}});
  // Here each right is covered: user management in SuperUser and the area right in alpha are both
  // held by helper. He has no row for beta, but level 0 contains no bit that he could be missing.
  addManager("peer", "pw", {{"SuperUser", PRIV_USER}, {"alpha", PRIV_AREA}, {"beta", 0}});
  const Env asHelper{{"HTTP_AUTHORIZATION", basicAuth("helper", "pw")}};
  const std::string refused =
      "You cannot change a management user who holds rights that you do not hold!";
  std::vector<StoredRow> before = snapshot();
  // Editing and deleting are both tried on each target. An edit that sets a new password is as
  // good as taking over the account, so it needs the same protection as a deletion.
  for (const std::string& target : {std::string(kAdmin), std::string("boss")}) {
    CgiResponse r = post(
        "/UM/EU",
        formBody(
            {{"UNAME", target}, {"FULL_NAME", "x"}, {"PASSWD", "owned"}, {"OLD_UNAME", target}}),
        asHelper);
    EXPECT_EQ(r.status, 1) << target;
    // The context names helper, the acting user, while the target appears nowhere on the page.
    EXPECT_EQ(r.output, actionError("Edit User", "SuperUser", refused, "helper")) << target;
    r = post("/UM/DU", formBody({{"UNAME", target}}), asHelper);
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.output, actionError("Delete User", "SuperUser", refused, "helper")) << target;
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(canLogIn(kAdmin, "owned"));

  // Every right peer holds, helper holds too (a level-0 row holds none).
  CgiResponse r = post(
      "/UM/EU",
      formBody({{"UNAME", "peer"}, {"FULL_NAME", "P"}, {"PASSWD", "new"}, {"OLD_UNAME", "peer"}}),
      asHelper);
  EXPECT_EQ(r.status, 0) << r.output;
  // The login proves that the edit was carried out and not merely answered with a success page.
  EXPECT_TRUE(canLogIn("peer", "new"));
  r = post("/UM/DU", formBody({{"UNAME", "peer"}}), asHelper);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(rows("select uname from perms where uname='peer'").empty());
}

// The last management user must not lock everyone out by one confirmation.
TEST_F(UsersTest, NobodyDeletesHimself) {
  std::vector<StoredRow> before = snapshot();
  // Without an NS field the deletion is aimed at SuperUser, where admin is the very account that
  // sends the request.
  CgiResponse r = post("/UM/DU", formBody({{"UNAME", kAdmin}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, actionError("Delete User", "SuperUser", "You cannot delete yourself!"));
  EXPECT_EQ(snapshot(), before);
  // A user of another namespace with the same name is not oneself.
  grantUserManagement("alpha");
  addUser("alpha", kAdmin, "pw");
  // Name and namespace together decide whether somebody is oneself. A comparison of the names
  // alone would wrongly refuse this deletion, and a deletion by name alone would remove the
  // manager, which the login below rules out.
  r = post("/UM/DU", formBody({{"NS", "alpha"}, {"UNAME", kAdmin}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(canLogIn(kAdmin, kAdminPassword));
}

// Traditional crypt reads eight characters of the password.
TEST_F(UsersTest, PasswordsSharingTheirFirstEightCharacters) {
  CgiResponse r =
      post("/UM/AU", formBody({{"UNAME", "long"}, {"FULL_NAME", "L"}, {"PASSWD", "abcdefgh-one"}}));
  // Ends the test if the user was not added, since the expected refusal below would otherwise pass
  // for the wrong reason.
  ASSERT_EQ(r.status, 0) << r.output;
  sql("insert into perms (namespace,uname,level) values ('SuperUser','long',0)");
  // Both passwords begin with abcdefgh, so crypt sees no difference after that. In "abcdefg-one"
  // the eighth character is a dash and not an h, which lies within the part that is read and must
  // fail.
  EXPECT_TRUE(canLogIn("long", "abcdefgh-two"));
  EXPECT_FALSE(canLogIn("long", "abcdefg-one"));
}

// --- DU ------------------------------------------------------------------------

class DeleteTest : public UsersTest {
 protected:
  // The base class sets up first, as the rows below are added to what it prepares. Every deletion
  // test then starts from the same people, rights and groups.
  void SetUp() override {
    UsersTest::SetUp();
    // "sam" is a management user and also a user of alpha and of beta.
    addManager("sam", "pw", {{"SuperUser", 0x01}, {"alpha", 0x0f}, {"beta", 0x02}});
    // admin holds every right that sam holds, so he may delete him.
    sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
    // Level 2 is exactly what sam has in beta. One bit less and deleting him from SuperUser would
    // be refused, because admin would no longer hold all of his rights.
    sql("insert into perms (namespace,uname,level) values ('beta','admin',2)");
    // Each namespace gets the same four kinds of rows for sam and for other. That leaves two
    // memberships and two administrations for other, the counts that the tests use to show that a
    // deletion spared him.
    for (const char* ns : {"alpha", "beta"}) {
      addUser(ns, "sam", "pw");
      addUser(ns, "other", "pw");
      for (const char* who : {"sam", "other"}) {
        sql(std::string("insert into group_members (namespace,group,uname) values ('") + ns +
            "','staff','" + who + "')");
        sql(std::string("insert into group_admin (group,uname,namespace) values ('staff','") + who +
            "','" + ns + "')");
      }
    }
    // The third membership of sam, and the only one that belongs to him as a management user. It
    // is the one that must go when he is deleted from SuperUser.
    sql("insert into group_members (namespace,group,uname) values ('SuperUser','ops','sam')");
  }
};

TEST_F(DeleteTest, InANamespaceLeavesTheManagementUsersRights) {
  // The user of alpha and the management user share a name but are separate accounts. Only the
  // user row and the membership in alpha may go; rights and group administration belong to the
  // manager, even where they concern alpha.
  CgiResponse r = post("/UM/DU", formBody({{"NS", "alpha"}, {"UNAME", "sam"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Delete User", "alpha", "User Delete<p><br><br>\n"));
  EXPECT_EQ(rows("select namespace,uname from users where uname='sam' order by namespace"),
            (std::vector<StoredRow>{{"SuperUser", "sam"}, {"beta", "sam"}}));
  EXPECT_EQ(rows("select namespace from group_members where uname='sam' order by namespace"),
            (std::vector<StoredRow>{{"SuperUser"}, {"beta"}}));
  // The levels come back as decimal text, so 0x0f reads "15". All three rows must remain, the one
  // for alpha included.
  EXPECT_EQ(rows("select namespace,level from perms where uname='sam' order by namespace"),
            (std::vector<StoredRow>{{"SuperUser", "1"}, {"alpha", "15"}, {"beta", "2"}}));
  // Both administrations of sam remain, in alpha as well as in beta.
  EXPECT_EQ(rows("select namespace from group_admin where uname='sam'").size(), 2u);
  EXPECT_EQ(rows("select uname from group_members where uname='other'").size(), 2u);
}

TEST_F(DeleteTest, InSuperUserTakesEveryRightAndAdministration) {
  // The reverse of the test above: now the manager himself goes, so his rights and administrations
  // disappear in every namespace, while the users called sam in alpha and beta stay.
  CgiResponse r = post("/UM/DU", formBody({{"UNAME", "sam"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Delete User", "SuperUser", "User Delete<p><br><br>\n"));
  EXPECT_EQ(rows("select namespace from users where uname='sam' order by namespace"),
            (std::vector<StoredRow>{{"alpha"}, {"beta"}}));
  EXPECT_TRUE(rows("select namespace from perms where uname='sam'").empty());
  EXPECT_TRUE(rows("select namespace from group_admin where uname='sam'").empty());
  // Members of alpha and beta are users of those namespaces, not the manager.
  EXPECT_EQ(rows("select namespace from group_members where uname='sam' order by namespace"),
            (std::vector<StoredRow>{{"alpha"}, {"beta"}}));
  // A deletion that forgot to name the user would empty the table, so the two administrations of
  // other are checked too.
  EXPECT_EQ(rows("select namespace from group_admin where uname='other'").size(), 2u);
  EXPECT_FALSE(canLogIn("sam", "pw"));
  EXPECT_TRUE(canLogIn(kAdmin, kAdminPassword));
}

TEST_F(DeleteTest, UnknownOrMissingName) {
  std::vector<StoredRow> before = snapshot();
  // Deleting a name that does not exist is answered like a successful deletion, with status 0.
  // Only a request without any name is an error. The snapshot shows that neither of them touches a
  // row.
  CgiResponse r = post("/UM/DU", formBody({{"NS", "alpha"}, {"UNAME", "nobody"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Delete User", "alpha", "User Delete<p><br><br>\n"));
  r = post("/UM/DU", formBody({{"NS", "alpha"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, actionError("Delete User", "alpha", "Username Missing!"));
  EXPECT_EQ(snapshot(), before);
}

// --- EU ------------------------------------------------------------------------

TEST_F(UsersTest, EditKeepingThePasswordChangesTheFullName) {
  addManager("dora", "old pw", {{"SuperUser", 0}});
  // Read before the edit, because the test has to show that the stored hash stays the same to the
  // last character and is not a new hash of the same password.
  std::string hash = storedHash("SuperUser", "dora");
  // A hash that a browser sends is never stored.
  CgiResponse r = post("/UM/EU", formBody({{"UNAME", "dora"},
                                           {"FULL_NAME", "Dora <D> \"Doe\""},
                                           {"PASSWD", "***"},
                                           {"OLD_PASSWD", "ZqT2XrZo5ab/Q"},
                                           {"OLD_UNAME", "dora"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Edit User", "SuperUser", "User Edited<p><br><br>\n"));
  // The full name is stored as it was typed, brackets and quotes included. Escaping belongs to the
  // moment a page is printed; stored in escaped form, the name would be escaped twice on the next
  // page.
  EXPECT_EQ(rows("select passwd,full_name from users where uname='dora'"),
            (std::vector<StoredRow>{{hash, "Dora <D> \"Doe\""}}));
  EXPECT_TRUE(canLogIn("dora", "old pw"));
}

// An empty password box is refused as adding a user refuses it: a password
// nobody can type would be stored otherwise.
TEST_F(UsersTest, EditSetsANewPasswordButNoEmptyOne) {
  addManager("dora", "old pw", {{"SuperUser", 0}});
  CgiResponse empty =
      post("/UM/EU",
           formBody({{"UNAME", "dora"}, {"FULL_NAME", ""}, {"PASSWD", ""}, {"OLD_UNAME", "dora"}}));
  // The full name is empty in this request too, but the loop below shows that an edit accepts
  // that. The empty password is therefore the cause, although the message speaks of all fields. An
  // add, in contrast, also refuses an empty full name.
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.output.find("You must complete all fields!"), std::string::npos);
  EXPECT_TRUE(canLogIn("dora", "old pw"));
  // Two stars are one short of the mark that keeps the password, so they must be stored as an
  // ordinary password. Each round also checks that the original password has stopped working.
  for (const std::string password : {"new pw", "**"}) {
    CgiResponse r = post(
        "/UM/EU",
        formBody(
            {{"UNAME", "dora"}, {"FULL_NAME", ""}, {"PASSWD", password}, {"OLD_UNAME", "dora"}}));
    EXPECT_EQ(r.status, 0) << password;
    EXPECT_EQ(storedHash("SuperUser", "dora").size(), 13u);
    EXPECT_FALSE(canLogIn("dora", "old pw"));
    EXPECT_TRUE(canLogIn("dora", password)) << password;
  }
  EXPECT_EQ(rows("select full_name from users where uname='dora'"), std::vector<StoredRow>{{""}});
}

TEST_F(UsersTest, RenamingAManagementUserKeepsPasswordRightsAndGroups) {
  addManager("eve", "pw", {{"SuperUser", 0x01}, {"alpha", 0x06}});
  grantUserManagement("alpha");
  // Raises the 1 that was just granted to 7, binary 111, so that it covers the 6, binary 110, that
  // eve holds in alpha. Otherwise admin would lack rights that she has, and the edit would be
  // refused.
  sql("update perms set level=7 where namespace='alpha' and uname='admin'");
  addUser("alpha", "eve", "pw");
  sql("insert into group_admin (group,uname,namespace) values ('staff','eve','alpha')");
  sql("insert into group_members (namespace,group,uname) values ('SuperUser','ops','eve')");
  sql("insert into group_members (namespace,group,uname) values ('alpha','staff','eve')");

  CgiResponse r = post(
      "/UM/EU",
      formBody({{"UNAME", "eva"}, {"FULL_NAME", "Eva"}, {"PASSWD", "***"}, {"OLD_UNAME", "eve"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Edit User", "SuperUser", "User Edited<p><br><br>\n"));
  // The user eve of alpha is another account and keeps the old name, while the one in SuperUser is
  // renamed.
  EXPECT_EQ(
      rows("select namespace,uname from users order by namespace,uname"),
      (std::vector<StoredRow>{{"SuperUser", "admin"}, {"SuperUser", "eva"}, {"alpha", "eve"}}));
  // Rights follow the manager into every namespace with their levels unchanged. A row left under
  // the old name would take the right away from eva and leave it to whoever is called eve next.
  EXPECT_EQ(rows("select namespace,level from perms where uname='eva' order by namespace"),
            (std::vector<StoredRow>{{"SuperUser", "1"}, {"alpha", "6"}}));
  EXPECT_EQ(rows("select namespace,group from group_admin where uname='eva'"),
            (std::vector<StoredRow>{{"alpha", "staff"}}));
  // Only the membership in SuperUser changes, because the one in alpha belongs to the user of
  // alpha and not to the manager.
  EXPECT_EQ(rows("select namespace,uname from group_members order by namespace"),
            (std::vector<StoredRow>{{"SuperUser", "eva"}, {"alpha", "eve"}}));
  EXPECT_TRUE(rows("select uname from perms where uname='eve'").empty());
  // The password was sent as three stars, so this login works only if the hash moved along with
  // the name.
  EXPECT_TRUE(canLogIn("eva", "pw"));
  EXPECT_FALSE(canLogIn("eve", "pw"));
}

TEST_F(UsersTest, RenamingInANamespaceMovesOnlyItsMemberships) {
  grantUserManagement("alpha");
  // The manager fay holds 0x08 in alpha, which admin with level 1 does not. The edit below must
  // succeed all the same: it concerns the user fay of alpha, who holds no management rights
  // himself.
  addManager("fay", "pw", {{"SuperUser", 0}, {"alpha", 0x08}});
  addUser("alpha", "fay", "user pw", "Fay");
  addUser("beta", "fay", "pw");
  sql("insert into group_members (namespace,group,uname) values ('alpha','staff','fay')");
  sql("insert into group_members (namespace,group,uname) values ('beta','staff','fay')");
  std::string hash = storedHash("alpha", "fay");

  // Renames the user in alpha alone. The users named fay in beta and in SuperUser are there to
  // show whether the change spreads too far.
  CgiResponse r = post("/UM/EU", formBody({{"NS", "alpha"},
                                           {"UNAME", "fiona"},
                                           {"FULL_NAME", "Fay"},
                                           {"PASSWD", "***"},
                                           {"OLD_UNAME", "fay"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(storedHash("alpha", "fiona"), hash);
  EXPECT_EQ(rows("select namespace,uname from group_members order by namespace"),
            (std::vector<StoredRow>{{"alpha", "fiona"}, {"beta", "fay"}}));
  // The row in perms keeps the old name, since it belongs to the manager, who was not renamed.
  EXPECT_EQ(rows("select namespace,uname from perms where namespace='alpha' order by uname"),
            (std::vector<StoredRow>{{"alpha", "admin"}, {"alpha", "fay"}}));
  // The two accounts in question have different passwords, "pw" for the manager and "user pw" in
  // alpha, so this login really tests the manager.
  EXPECT_TRUE(canLogIn("fay", "pw"));
}

TEST_F(UsersTest, EditRefusals) {
  grantUserManagement("alpha");
  addUser("alpha", "gil", "pw", "Gil");
  addUser("alpha", "hal", "pw", "Hal");
  addUser("beta", "ivy", "pw");
  const std::string incomplete = "You must complete all fields!";
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // A valid edit of gil that would succeed as it stands. Each case changes it in one place or two,
  // so that the change is what gets refused.
  const Fields complete = {
      {"UNAME", "gil"}, {"FULL_NAME", "G"}, {"PASSWD", "***"}, {"OLD_UNAME", "gil"}};
  // The case with the old name "nobody" leaves the new name at gil, which is taken. It expects
  // "Unknown user!", so a missing old user is reported ahead of a taken name. In "gil\x01hal" the
  // escape ends before the h only because h is not a hexadecimal digit.
  const struct {
    std::string dropped;  // a field of `complete` left out
    Fields changed;       // fields of `complete` given other values
    std::string message;
  } cases[] = {
      {"UNAME", {}, incomplete},
      {"FULL_NAME", {}, incomplete},
      {"PASSWD", {}, incomplete},
      {"OLD_UNAME", {}, incomplete},
      {"", {{"UNAME", "hal"}}, "Username already exists!"},
      {"", {{"OLD_UNAME", "ivy"}, {"UNAME", "ivy"}}, "Unknown user!"},
      {"", {{"OLD_UNAME", "nobody"}, {"PASSWD", "new"}}, "Unknown user!"},
      {"", {{"UNAME", "gil:x"}}, kUnusableName},
      {"", {{"UNAME", "gil\x01hal"}}, kUnusableName},
  };
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    Fields fields = {{"NS", "alpha"}};
    for (const auto& [name, value] : complete) {
      // An empty dropped name equals none of the field names, so such a case sends every field.
      if (name == c.dropped) continue;
      std::string v = value;
      // Replaces values only for fields that are in the complete form; a name in changed that is
      // not in it would have no effect.
      for (const auto& [changedName, changedValue] : c.changed) {
        if (changedName == name) v = changedValue;
      }
      fields.emplace_back(name, v);
    }
    CgiResponse r = post("/UM/EU", formBody(fields));
    EXPECT_EQ(r.status, 1) << formBody(fields);
    EXPECT_EQ(r.output, actionError("Edit User", "alpha", c.message)) << formBody(fields);
  }
  EXPECT_EQ(snapshot(), before);
}

// --- Names that need escaping --------------------------------------------------

TEST_F(UsersTest, OddNamesTravelUnchangedThroughEveryStep) {
  grantUserManagement("alpha");
  // The quote and the backslash are special in a query, the angle brackets in HTML. The value is
  // o'b\r<x> with a real backslash followed by the letter r, not a carriage return.
  const std::string name = "o'b\\r<x>";
  // In a page only the angle brackets change. The quote and the backslash must appear as they are,
  // also inside an attribute, which is enclosed in double quotes.
  const std::string shown = "o'b\\r&lt;x&gt;";
  const std::string fullName = "<b>x</b> \"q\" & co";
  const std::string fullShown = "&lt;b&gt;x&lt;/b&gt; &quot;q&quot; &amp; co";

  CgiResponse r =
      post("/UM/AU",
           formBody({{"NS", "alpha"}, {"UNAME", name}, {"FULL_NAME", fullName}, {"PASSWD", "pw"}}));
  EXPECT_EQ(r.output,
            actionSuccess("Add User", "alpha", "New user '" + shown + "' added<p><br><br><br>\n"));
  // The table holds the plain name, without traces of the escaping for the query or for the page.
  EXPECT_EQ(rows("select uname,full_name from users where namespace='alpha'"),
            (std::vector<StoredRow>{{name, fullName}}));

  EXPECT_NE(get("/UM", "NS=alpha").body().find("<OPTION>" + shown + "\n"), std::string::npos);
  r = post("/UM", formBody({{"NS", "alpha"}, {"ACTION", "VIEW"}, {"uname", name}}));
  EXPECT_NE(r.body().find("<TH ALIGN=LEFT>Username<TD>" + shown + "<TR>\n" +
                          "<TH ALIGN=LEFT>Full Name<TD>" + fullShown + "<TR>\n"),
            std::string::npos);
  r = post("/UM", formBody({{"NS", "alpha"}, {"ACTION", "DELETE"}, {"uname", name}}));
  EXPECT_NE(r.body().find("delete '" + shown + "'?\n<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"" +
                          shown + "\">\n"),
            std::string::npos);
  // The name must survive in two fields of this form: UNAME, which the user may change, and
  // OLD_UNAME, by which the edit finds the row again. Damage to the second would turn the edit
  // into "Unknown user!".
  r = post("/UM", formBody({{"NS", "alpha"}, {"ACTION", "EDIT"}, {"uname", name}}));
  EXPECT_NE(r.body().find("NAME=UNAME VALUE=\"" + shown + "\">"), std::string::npos);
  EXPECT_NE(r.body().find("NAME=FULL_NAME VALUE=\"" + fullShown + "\">"), std::string::npos);
  EXPECT_NE(r.body().find("NAME=OLD_UNAME VALUE=\"" + shown + "\">"), std::string::npos);

  // The edit form submitted as shown stores the same row again.
  std::string hash = storedHash("alpha", name);
  r = post("/UM/EU", formBody({{"NS", "alpha"},
                               {"UNAME", name},
                               {"FULL_NAME", fullName},
                               {"PASSWD", "***"},
                               {"OLD_UNAME", name}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rows("select uname,passwd,full_name from users where namespace='alpha'"),
            (std::vector<StoredRow>{{name, hash, fullName}}));

  // The new name needs escaping as well, so the update handles an odd name both as the value it
  // writes and as the one it searches for.
  const std::string renamed = "it's\\<new>";
  r = post("/UM/EU", formBody({{"NS", "alpha"},
                               {"UNAME", renamed},
                               {"FULL_NAME", fullName},
                               {"PASSWD", "***"},
                               {"OLD_UNAME", name}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rows("select uname,passwd from users where namespace='alpha'"),
            (std::vector<StoredRow>{{renamed, hash}}));
  // Shows that the renamed user can be found and removed by his odd name. As an unknown name also
  // gives status 0, the empty table below is the real proof.
  r = post("/UM/DU", formBody({{"NS", "alpha"}, {"UNAME", renamed}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(rows("select uname from users where namespace='alpha'").empty());
}

}  // namespace
}  // namespace vantry::testing
