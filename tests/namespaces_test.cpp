// Namespace management through the CGI: the pages, and what adding, renaming
// and deleting a namespace leave in every table.
#include <string>
#include <vector>

#include "tests/cgi_harness.h"
#include "tests/form_body.h"
#include "tests/page_texts.h"

namespace vantry::testing {
namespace {

// Sends namespace requests through the CGI, compares the response text with expected pages built
// here, and reads the tables back with SQL. The fixture inserts starting rows directly, so a
// test's setup does not rest on the action it checks. Where an action must leave rows alone, the
// test takes rowsOf() or snapshot() before the request and compares it afterwards. Page texts are
// mostly compared whole, so the builders must match the program's output down to blanks and line
// ends.
const std::string& kHeader = kPageHeader;
const std::string& kFooter = kPageFooter;
// Expected from both AN and EN when an administrator name of 2100 characters is sent.
const std::string kQueryTooLong =
    "Query text too long: a value is longer than the database accepts";

// The start shared by the result pages of AN, DN and EN. One test also uses it alone, as a prefix,
// where the error text that follows is not compared in full.
std::string actionOpening(const std::string& heading) {
  return kHeader + title(heading) + "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<p>\n";
}

// The text goes in as ready HTML, between the opening and the link to the main menu. A failed
// action has neither that link nor a separate footer: see actionError().
std::string actionSuccess(const std::string& heading, const std::string& text) {
  return actionOpening(heading) + text + kMainMenuLink + kFooter;
}

// Nothing is appended after errorBlock(), so that helper has to supply all the text up to the end
// of the page.
std::string actionError(const std::string& heading, const std::string& message) {
  return actionOpening(heading) + errorBlock(message);
}

// The three texts are compared character for character. They differ in more than their words: the
// delete text has two <br> where the others have three.
const std::string kAdded = "New namespace added<p><br><br><br>\n";
const std::string kDeleted = "Namespace Delete<p><br><br>\n";
const std::string kEdited = "Namespace edited<p><br><br><br>\n";

// The rows of every table but namespaces, per table, without their namespace
// column.
const char* const kRowsOfNamespace[] = {
    "select uname,passwd,full_name from users where namespace=%s order by uname",
    "select uname,level from perms where namespace=%s order by uname",
    "select name,url from areas where namespace=%s order by name",
    "select name,offset,group,acl from area_acl where namespace=%s order by name,offset",
    "select group,descr from groups where namespace=%s order by group",
    "select group,uname from group_admin where namespace=%s order by group,uname",
    "select group,uname from group_members where namespace=%s order by group,uname",
};

// The helpers write through sql() and read through rows(). The queries that can return several
// rows carry an "order by", because a test compares vectors and SQL promises no row order without
// one.
class NamespacesTest : public CgiTest {
 protected:
  // Inserts the namespaces row alone. A namespace made this way has no users and no
  // administrators, which the tests use for the cases with empty lists.
  void addNamespace(const std::string& ns, const std::string& descr) {
    sql("insert into namespaces (namespace,descr) values (" + literal(ns) + "," + literal(descr) +
        ")");
  }

  // Needs no users row for uname: tests grant levels to zoe without ever adding her as a user.
  // Administrators are therefore whoever has a perms row, whatever the level.
  void grant(const std::string& ns, const std::string& uname, int level) {
    sql("insert into perms (namespace,uname,level) values (" + literal(ns) + "," + literal(uname) +
        "," + std::to_string(level) + ")");
  }

  // A namespace with rows in all eight tables: users, an administrator, an
  // area with two access-control entries, a group with its administrator and
  // members.
  void populate(const std::string& ns) {
    // The SQL form of the name, used in the inserts below. The description and ann's full name use
    // the plain ns, since addNamespace() and addUser() take unquoted text.
    const std::string n = literal(ns);
    addNamespace(ns, "About " + ns);
    addUser(ns, "ann", "pw", "Ann of " + ns);
    addUser(ns, "ben", "pw");
    // Level 5 rather than 0, so that a test can tell a row that was kept from one that was newly
    // added, which starts at 0. Note that bob gets no users row in this namespace.
    grant(ns, "bob", 5);
    sql("insert into areas (name,url,namespace) values ('door','/door'," + n + ")");
    sql("insert into area_acl (name,offset,group,acl,namespace) values "
        "('door',0,'staff','read'," +
        n + ")");
    sql("insert into area_acl (name,offset,group,acl,namespace) values "
        "('door',1,'public','none'," +
        n + ")");
    sql("insert into groups (group,descr,namespace) values ('staff','Staff'," + n + ")");
    sql("insert into group_admin (group,uname,namespace) values ('staff','bob'," + n + ")");
    sql("insert into group_members (namespace,group,uname) values (" + n + ",'staff','ann')");
    sql("insert into group_members (namespace,group,uname) values (" + n + ",'staff','ben')");
  }

  // Returns one vector per query, in the order of kRowsOfNamespace, so index 1 is perms; tests
  // rely on that position. The namespace column is not selected, which lets the rows of a renamed
  // namespace be compared directly with those read under its old name.
  std::vector<std::vector<StoredRow>> rowsOf(const std::string& ns) {
    std::vector<std::vector<StoredRow>> all;
    for (const char* query : kRowsOfNamespace) {
      std::string text = query;
      // Each query holds "%s" once, and the 2 is its length. A query added without it would make
      // find() return npos, and replace() would then throw std::out_of_range.
      text.replace(text.find("%s"), 2, literal(ns));
      all.push_back(rows(text));
    }
    return all;
  }

  std::vector<StoredRow> namespaces() {
    return rows("select namespace,descr from namespaces order by namespace");
  }

  // Levels come back as text, so expected rows are written as {"bob", "5"}.
  std::vector<StoredRow> perms(const std::string& ns) {
    return rows("select uname,level from perms where namespace=" + literal(ns) + " order by uname");
  }

  // Every row of every table, to show that a refused action changed nothing.
  std::vector<StoredRow> snapshot() {
    // The namespaces rows come first because kRowsOfNamespace and the list below both deal with
    // the other seven tables only.
    std::vector<StoredRow> all = namespaces();
    for (const char* query :
         {"select namespace,uname,passwd,full_name from users order by namespace,uname",
          "select namespace,uname,level from perms order by namespace,uname",
          "select namespace,name,url from areas order by namespace,name",
          "select namespace,name,offset,group,acl from area_acl order by namespace,name,offset",
          "select namespace,group,descr from groups order by namespace,group",
          "select namespace,group,uname from group_admin order by namespace,group,uname",
          "select namespace,group,uname from group_members order by namespace,group,uname"}) {
      // Marks where the next table begins. Without it, a row that left the end of group_admin and
      // turned up at the start of group_members would go unnoticed, as both queries return
      // namespace, group and uname.
      all.push_back({"--"});
      for (StoredRow& row : rows(query)) all.push_back(std::move(row));
    }
    return all;
  }

  // Looks at all eight tables: seven through rowsOf(), then namespaces by itself. One leftover row
  // in any of them makes the result false.
  bool nothingCarries(const std::string& ns) {
    for (const auto& table : rowsOf(ns)) {
      if (!table.empty()) return false;
    }
    return rows("select descr from namespaces where namespace=" + literal(ns)).empty();
  }
};

// --- Pages ---------------------------------------------------------------------

std::string listPage(const std::string& options) {
  // Separates the four columns, so it appears three times in the row of images and three times in
  // the row of radio buttons. The options argument must already be escaped HTML; an empty string
  // gives an empty selection box.
  const std::string spacer = "<TD><PRE>   </PRE>\n";
  return kHeader + title("Namespace Management") +
         "</CENTER><P><BR>\n"
         "<FONT SIZE=+1><CENTER>\n"
         "<p>\n"
         "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM>"
         "<INPUT TYPE=HIDDEN NAME=NS VALUE=SuperUser>\n"
         "<SELECT SIZE=8 NAME=NAMESPACE>\n" +
         options +
         "</SELECT>\n<p>"
         "<TABLE>\n"
         "<TD><IMG SRC=/Quarvex/graphics/add.gif>\n" +
         spacer + "<TD><IMG SRC=/Quarvex/graphics/delete.gif>\n" + spacer +
         "<TD><IMG SRC=/Quarvex/graphics/edit.gif>\n" + spacer +
         "<TD><IMG SRC=/Quarvex/graphics/view.gif>\n"
         "<TR>\n"
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=ADD>\n" +
         spacer + "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=DELETE>\n" + spacer +
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=EDIT>\n" + spacer +
         "<TD ALIGN=CENTER>\n<INPUT TYPE=RADIO NAME=ACTION VALUE=VIEW>\n"
         "<TR></TABLE><P>\n"
         "<INPUT TYPE=SUBMIT VALUE=Execute></FORM>\n"
         "<BR>" +
         kMainMenuLink + "</CENTER><p>\n" + kFooter;
}

TEST_F(NamespacesTest, ListPageShowsEveryNamespaceInByteOrder) {
  CgiResponse r = get("/NM");
  // Status 1 does not mean failure here: the list, view, add and edit pages end with 1 even when
  // they are shown correctly. The output is what tells success from error.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, listPage(""));

  // Inserted out of order, so the sorted list cannot come from the order of insertion.
  for (const char* ns : {"beta", "SuperUser", "a&b <c>", "Alpha", "two  blanks"}) {
    addNamespace(ns, "d");
  }
  r = get("/NM", "NS=SuperUser");
  EXPECT_EQ(r.status, 1);
  // In byte order capitals come before small letters, so SuperUser stands before "a&b <c>". Only
  // the name with two blanks carries a VALUE: a browser collapses runs of blanks in an option's
  // text, and without VALUE the form would send the name with a single blank.
  EXPECT_EQ(r.output, listPage("<OPTION>Alpha\n"
                               "<OPTION>SuperUser\n"
                               "<OPTION>a&amp;b &lt;c&gt;\n"
                               "<OPTION>beta\n"
                               "<OPTION VALUE=\"two  blanks\">two  blanks\n"));
}

// The perms rows are inserted as zoe, bob, admin and must be shown as admin, bob, zoe. Levels 0
// and 63 are listed alike, and zoe appears although she is added nowhere as a user.
TEST_F(NamespacesTest, ViewShowsTheAdministratorsByName) {
  addManager("bob", "pw", {});
  addNamespace("alpha", "Alpha <team>");
  addNamespace("empty", "Nobody here");
  grant("alpha", "zoe", 0);
  grant("alpha", "bob", 0);
  grant("alpha", kAdmin, 63);
  const std::string opening = kHeader + title("View Namespace") +
                              "</CENTER><P><BR><BR><BR>\n"
                              "<FONT SIZE=+1><CENTER>\n";
  // Takes the description and administrators as finished HTML. The <BR> precedes each name after
  // the first, so a single administrator would have none and an empty list leaves the cell blank.
  auto page = [&](const std::string& ns, const std::string& descr, const std::string& admins) {
    return opening + "<TABLE BORDER>\n<TH ALIGN=LEFT>Namespace Name<TD>" + ns +
           "<TR>\n<TH ALIGN=LEFT>Namespace Description<TD>" + descr +
           "<TR>\n<TH VALIGN=TOP ALIGN=LEFT>Namespace Administrators<TD>\n" + admins +
           "</TABLE><P>\n" + kFooter;
  };
  const struct {
    std::string ns, output;
  } cases[] = {
      {"alpha", page("alpha", "Alpha &lt;team&gt;", "admin\n<BR>bob\n<BR>zoe\n")},
      {"empty", page("empty", "Nobody here", "")},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/NM", formBody({{"ACTION", "VIEW"}, {"NAMESPACE", c.ns}}));
    EXPECT_EQ(r.status, 1) << c.ns;
    EXPECT_EQ(r.output, c.output) << c.ns;
  }
}

TEST_F(NamespacesTest, AddFormOffersTheManagementUsers) {
  addManager("bob", "pw", {});
  addManager("o'neil <x>", "pw", {});
  // A user of an ordinary namespace, who must be missing from the list of administrators offered
  // below.
  addUser("alpha", "outsider", "pw");
  CgiResponse r = post("/NM", formBody({{"ACTION", "ADD"}}));
  EXPECT_EQ(r.status, 1);
  // The <BR> lines stand between options, with none after the last. In the name o'neil <x> the
  // angle brackets are escaped in both the value and the visible text, while the apostrophe stays
  // as it is.
  EXPECT_EQ(r.output, kHeader +
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM/AN>"
                          "<INPUT TYPE=HIDDEN NAME=NS VALUE=SuperUser>\n" +
                          title("Add Namespace") +
                          "</CENTER><P><BR>\n"
                          "<FONT SIZE=+1><CENTER><TABLE>\n"
                          "<TH ALIGN=left>Namespace Name<TD>\n"
                          "<INPUT SIZE=20 NAME=NAME>\n<TR>"
                          "<TH ALIGN=left>Namespace Description<TD>\n"
                          "<INPUT SIZE=20 NAME=DESCR>\n<TR>"
                          "<TH VALIGN=TOP ALIGN=left>Namespace Administrators\n"
                          "<TD><SELECT SIZE=8 NAME=ADMINS MULTIPLE>\n"
                          "<OPTION VALUE=\"admin\">admin\n<BR>\n"
                          "<OPTION VALUE=\"bob\">bob\n<BR>\n"
                          "<OPTION VALUE=\"o'neil &lt;x&gt;\">o'neil &lt;x&gt;\n"
                          "</SELECT>\n"
                          "</TABLE>\n"
                          "<p><INPUT TYPE=SUBMIT VALUE=Execute>" +
                          kFooter);
}

// No table contains ghost, yet the page asks for confirmation and ends with status 0. The hidden
// NAMESPACE field carries the name on to DN, which also accepts a name that matches nothing.
TEST_F(NamespacesTest, DeleteConfirmationDoesNotLookTheNamespaceUp) {
  CgiResponse r = post("/NM", formBody({{"ACTION", "DELETE"}, {"NAMESPACE", "ghost"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kHeader +
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM/DN>"
                          "<INPUT TYPE=HIDDEN NAME=NS VALUE=SuperUser>\n" +
                          title("Delete Namespace") +
                          "<FONT SIZE=+1><P><BR>\n"
                          "Are you sure you want to delete 'ghost' and all its users?\n"
                          "<INPUT TYPE=HIDDEN NAME=NAMESPACE VALUE=\"ghost\">\n"
                          "<p><INPUT TYPE=SUBMIT VALUE=Yes>\n"
                          "</FORM><p>\n" +
                          kFooter);
}

// Puts ns in twice: in the visible NAMESPACE field, which the user may change, and in the hidden
// OLDNS field, which keeps the stored name. EN tells a rename from a plain edit by these two. All
// four arguments must be escaped already, and remove and add are finished option lists.
std::string editForm(const std::string& ns, const std::string& descr, const std::string& remove,
                     const std::string& add) {
  return kHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM/EN>" + title("Edit Namespace") +
         "<FONT SIZE=+1><CENTER><TABLE>\n"
         "<TH ALIGN=left>Namespace Name<TD>\n"
         "<INPUT SIZE=20 NAME=NAMESPACE VALUE=\"" +
         ns +
         "\">\n<TR>"
         "<TH ALIGN=left>Namespace Description<TD>\n"
         "<INPUT SIZE=20 NAME=DESCR VALUE=\"" +
         descr +
         "\">\n<TR>"
         "<TH VALIGN=TOP ALIGN=left>Remove Administrators<TD>\n"
         "<INPUT TYPE=HIDDEN NAME=OLDNS VALUE=\"" +
         ns +
         "\">\n"
         "<SELECT NAME=REMOVE SIZE=5 MULTIPLE>\n" +
         remove +
         "</SELECT><TR>\n"
         "<TH VALIGN=TOP ALIGN=left>Add Administrators<TD>\n"
         "<SELECT NAME=ADD SIZE=5 MULTIPLE>\n" +
         add +
         "</SELECT><TD>\n"
         "</TABLE>\n"
         "<p><INPUT TYPE=SUBMIT VALUE=Execute>"
         "</FORM><p>\n" +
         kFooter;
}

// Adds no <BR>, because the two boxes differ: callers put one between the entries of the Remove
// box and none in the Add box. The name is inserted unescaped, so only names without special
// characters may be passed.
std::string option(const std::string& uname) {
  return "<OPTION VALUE=\"" + uname + "\">" + uname + "\n";
}

// The Remove box lists whoever has a perms row in the namespace; the Add box lists the management
// users who have none. For alpha the managers are admin, bob, carl and dora, and the perms rows
// are bob, dora and zoe, which leaves admin and carl to add.
TEST_F(NamespacesTest, EditFormSplitsTheManagementUsersIntoTwoBoxes) {
  for (const char* name : {"dora", "bob", "carl"}) addManager(name, "pw", {});
  addNamespace("alpha", "Alpha \"A\"");
  addNamespace("empty", "Nobody");
  // Any level makes an administrator, level 0 too; zoe is no management user.
  grant("alpha", "dora", 7);
  // With a perms row, zoe belongs in the Remove box. As she is no manager, she must not turn up in
  // the Add box of the namespace "empty".
  grant("alpha", "zoe", 1);
  grant("alpha", "bob", 0);
  const struct {
    std::string ns, output;
  } cases[] = {
      {"alpha", editForm("alpha", "Alpha &quot;A&quot;",
                         option("bob") + "<BR>" + option("dora") + "<BR>" + option("zoe"),
                         option("admin") + option("carl"))},
      {"empty", editForm("empty", "Nobody", "",
                         option("admin") + option("bob") + option("carl") + option("dora"))},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/NM", formBody({{"ACTION", "EDIT"}, {"NAMESPACE", c.ns}}));
    EXPECT_EQ(r.status, 1) << c.ns;
    EXPECT_EQ(r.output, c.output) << c.ns;
  }
}

// VIEW writes its title before it checks the name, so its errors follow viewOpening. DELETE and
// EDIT put their errors straight after the page header. The name "Alpha" does not find alpha: case
// counts, for names as for ACTION.
TEST_F(NamespacesTest, PageMessages) {
  addNamespace("alpha", "A");
  const std::string viewOpening = kHeader + title("View Namespace") +
                                  "</CENTER><P><BR><BR><BR>\n"
                                  "<FONT SIZE=+1><CENTER>\n";
  const struct {
    Fields fields;
    std::string output;
  } cases[] = {
      {{{"ACTION", "VIEW"}}, viewOpening + errorBlock("Missing namespace name")},
      {{{"ACTION", "VIEW"}, {"NAMESPACE", "Alpha"}},
       viewOpening + errorBlock("Unknown namespace!")},
      {{{"ACTION", "DELETE"}}, kHeader + errorBlock("Missing Namespace")},
      {{{"ACTION", "EDIT"}}, kHeader + errorBlock("Missing Namespace")},
      {{{"ACTION", "EDIT"}, {"NAMESPACE", "beta"}}, kHeader + errorBlock("Unknown namespace!")},
      // An unknown ACTION leaves the page at its header.
      {{{"ACTION", "view"}, {"NAMESPACE", "alpha"}}, kHeader},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/NM", formBody(c.fields));
    // The only case whose output is the bare header is the unknown ACTION, and it alone ends with
    // status 0.
    EXPECT_EQ(r.status, c.output == kHeader ? 0 : 1) << formBody(c.fields);
    EXPECT_EQ(r.output, c.output) << formBody(c.fields);
  }
}

// The word after /NM must match whole and in the same case, so neither "an" nor "ANX" is taken for
// AN. The form carries all the fields AN needs, so running AN by mistake would add the namespace
// x; instead ACTION=ADD brings up the empty form.
TEST_F(NamespacesTest, UnknownSecondWordShowsThePageActionSelects) {
  for (const char* path : {"/NM/XX", "/NM/an", "/NM/ANX"}) {
    CgiResponse r = post(
        path, formBody({{"ACTION", "ADD"}, {"NAME", "x"}, {"DESCR", "X"}, {"ADMINS", "admin"}}));
    EXPECT_EQ(r.status, 1) << path;
    // Calling rfind() with position 0 can match only at the very start, which makes this a test
    // for a prefix.
    EXPECT_EQ(r.output.rfind(kHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM/AN>", 0), 0u)
        << path;
  }
  EXPECT_TRUE(namespaces().empty());
}

// --- AN ------------------------------------------------------------------------

TEST_F(NamespacesTest, AddMakesTheChosenUsersAdministratorsAtLevelZero) {
  for (const char* name : {"bob", "carl"}) addManager(name, "pw", {});
  // A multiple selection arrives as one ADMINS field per chosen user. They are sent as carl,
  // admin, bob, while perms() reads them back sorted by name.
  CgiResponse r = post("/NM/AN", formBody({{"NS", "SuperUser"},
                                           {"NAME", "gamma"},
                                           {"DESCR", "Gamma <g>"},
                                           {"ADMINS", "carl"},
                                           {"ADMINS", "admin"},
                                           {"ADMINS", "bob"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Add Namespace", kAdded));
  EXPECT_EQ(namespaces(), (std::vector<StoredRow>{{"gamma", "Gamma <g>"}}));
  EXPECT_EQ(perms("gamma"), (std::vector<StoredRow>{{"admin", "0"}, {"bob", "0"}, {"carl", "0"}}));
}

TEST_F(NamespacesTest, AddKeepsARowThatExistsAndAddsNoSecond) {
  addManager("bob", "pw", {});
  // A perms row left under a name that has no namespaces row, so the name still counts as free.
  // The empty ADMINS value is skipped and the repeated admin gives one row, while bob's row keeps
  // level 5 instead of being reset to 0.
  grant("delta", "bob", 5);
  CgiResponse r = post("/NM/AN", formBody({{"NAME", "delta"},
                                           {"DESCR", "D"},
                                           {"ADMINS", ""},
                                           {"ADMINS", "bob"},
                                           {"ADMINS", "admin"},
                                           {"ADMINS", "admin"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(perms("delta"), (std::vector<StoredRow>{{"admin", "0"}, {"bob", "5"}}));
}

TEST_F(NamespacesTest, AddRefusals) {
  addNamespace("alpha", "A");
  const std::string incomplete = "You must complete all fields!";
  const std::string reserved = "The name SuperUser is reserved for the management users!";
  // On its own this form would succeed, so each refusal below comes from the single field its case
  // changes.
  const Fields complete = {{"NAME", "gamma"}, {"DESCR", "G"}, {"ADMINS", "admin"}};
  const struct {
    std::string dropped;  // a field of `complete` left out
    Fields extra;         // fields sent after those of `complete`, replacing same names
    std::string message;
  } cases[] = {
      {"NAME", {}, incomplete},
      {"DESCR", {}, incomplete},
      {"ADMINS", {}, incomplete},
      {"NAME", {{"NAME", ""}}, incomplete},
      {"DESCR", {{"DESCR", ""}}, incomplete},
      {"ADMINS", {{"ADMINS", ""}}, incomplete},
      // Two empty choices name no administrator.
      {"ADMINS", {{"ADMINS", ""}, {"ADMINS", ""}}, incomplete},
      {"NAME", {{"NAME", "alpha"}}, "Namespace already exists!"},
      {"NAME", {{"NAME", "SuperUser"}}, reserved},
      // An administrator's name too long for a query: the namespace row
      // inserted before it goes too.
      {"ADMINS", {{"ADMINS", "admin"}, {"ADMINS", std::string(2100, 'x')}}, kQueryTooLong},
  };
  // Taken once for all cases. Comparing once after the loop is enough, since a change made by any
  // refused request would still be there.
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    Fields fields;
    // Replaces a field by leaving it out here and adding it again from extra. The case {"NAME",
    // {{"NAME", "alpha"}}} sends DESCR=G, ADMINS=admin, NAME=alpha; with extra empty, the field is
    // missing altogether.
    for (const auto& f : complete) {
      if (f.first != c.dropped) fields.push_back(f);
    }
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    CgiResponse r = post("/NM/AN", formBody(fields));
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, actionError("Add Namespace", c.message)) << c.message;
  }
  EXPECT_EQ(snapshot(), before);

  // Once SuperUser has its namespaces row, the name is taken before it is reserved.
  addNamespace("SuperUser", "M");
  CgiResponse r =
      post("/NM/AN", formBody({{"NAME", "SuperUser"}, {"DESCR", "G"}, {"ADMINS", "admin"}}));
  EXPECT_EQ(r.output, actionError("Add Namespace", "Namespace already exists!"));
}

// --- DN ------------------------------------------------------------------------

TEST_F(NamespacesTest, DeleteRemovesTheRowsOfAllEightTables) {
  populate("alpha");
  // The second namespace holds the same user, area and group names as the first. A delete that
  // matched on those names without the namespace would show up in beta.
  populate("beta");
  std::vector<std::vector<StoredRow>> beta = rowsOf("beta");
  CgiResponse r = post("/NM/DN", formBody({{"NS", "SuperUser"}, {"NAMESPACE", "alpha"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Delete Namespace", kDeleted));
  EXPECT_TRUE(nothingCarries("alpha"));
  EXPECT_EQ(rowsOf("beta"), beta);
  EXPECT_EQ(namespaces(), (std::vector<StoredRow>{{"beta", "About beta"}}));

  // A namespace made later under the old name starts empty.
  r = post("/NM/AN", formBody({{"NAME", "alpha"}, {"DESCR", "New"}, {"ADMINS", "admin"}}));
  EXPECT_EQ(r.status, 0);
  std::vector<std::vector<StoredRow>> fresh = rowsOf("alpha");
  EXPECT_EQ(fresh[1], (std::vector<StoredRow>{{"admin", "0"}}));
  // Index 1 is perms, whose one expected row has just been checked. Emptying it lets the loop
  // demand that all seven tables are empty.
  fresh[1].clear();
  for (const auto& table : fresh) EXPECT_TRUE(table.empty());
}

// An empty NAMESPACE value and an absent field are different cases: the empty one is a name that
// matches nothing and succeeds, the absent one is an error. SuperUser is given a namespaces row
// first, so that its refusal has something to protect.
TEST_F(NamespacesTest, DeleteOfNothingSucceedsAndOfSuperUserIsRefused) {
  populate("alpha");
  addNamespace("SuperUser", "Management");
  std::vector<StoredRow> before = snapshot();
  const struct {
    Fields fields;
    int status;
    std::string output;
  } cases[] = {
      {{{"NAMESPACE", "ghost"}}, 0, actionSuccess("Delete Namespace", kDeleted)},
      {{{"NAMESPACE", ""}}, 0, actionSuccess("Delete Namespace", kDeleted)},
      {{}, 1, actionError("Delete Namespace", "Namepsace name Missing!")},
      {{{"NAMESPACE", "SuperUser"}},
       1,
       actionError("Delete Namespace", "The namespace SuperUser cannot be deleted!")},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/NM/DN", formBody(c.fields));
    EXPECT_EQ(r.status, c.status) << formBody(c.fields);
    EXPECT_EQ(r.output, c.output) << formBody(c.fields);
  }
  EXPECT_EQ(snapshot(), before);
}

// --- EN ------------------------------------------------------------------------

TEST_F(NamespacesTest, RenameCarriesEveryRowToTheNewName) {
  populate("alpha");
  populate("beta");
  // A third kind of level beside bob's 5: 0x21 must arrive under the new name unchanged, as 33.
  grant("alpha", kAdmin, 0x21);
  std::vector<std::vector<StoredRow>> alpha = rowsOf("alpha");
  std::vector<std::vector<StoredRow>> beta = rowsOf("beta");
  // The form has neither ADD nor REMOVE, so the administrators should move across exactly as they
  // are. Only the description is new.
  CgiResponse r =
      post("/NM/EN", formBody({{"NAMESPACE", "gamma"}, {"OLDNS", "alpha"}, {"DESCR", "Renamed"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Edit Namespace", kEdited));
  EXPECT_TRUE(nothingCarries("alpha"));
  // The expected value was read under the old name before the request; the two can be equal
  // because rowsOf() leaves the namespace column out.
  EXPECT_EQ(rowsOf("gamma"), alpha);
  EXPECT_EQ(rowsOf("beta"), beta);
  EXPECT_EQ(namespaces(), (std::vector<StoredRow>{{"beta", "About beta"}, {"gamma", "Renamed"}}));
}

// Removals are applied before additions. The levels start as bob 5, dora 7, erin 9; removing dora
// and erin leaves bob 5, and adding bob, carl and erin then gives bob 5, carl 0, erin 0. In the
// other order erin would end up with no row.
TEST_F(NamespacesTest, EditKeepingTheNameChangesDescriptionAndAdministrators) {
  for (const char* name : {"bob", "carl", "dora", "erin"}) addManager(name, "pw", {});
  populate("alpha");
  grant("alpha", "dora", 7);
  grant("alpha", "erin", 9);
  std::vector<std::vector<StoredRow>> before = rowsOf("alpha");
  CgiResponse r = post("/NM/EN", formBody({{"NAMESPACE", "alpha"},
                                           {"OLDNS", "alpha"},
                                           {"DESCR", "New words"},
                                           {"REMOVE", "dora"},
                                           {"REMOVE", "erin"},
                                           {"ADD", "bob"},
                                           {"ADD", "carl"},
                                           {"ADD", "erin"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Edit Namespace", kEdited));
  EXPECT_EQ(namespaces(), (std::vector<StoredRow>{{"alpha", "New words"}}));
  // bob keeps his level; erin, removed and added again, starts over at 0.
  EXPECT_EQ(perms("alpha"), (std::vector<StoredRow>{{"bob", "5"}, {"carl", "0"}, {"erin", "0"}}));
  std::vector<std::vector<StoredRow>> after = rowsOf("alpha");
  // The perms rows were meant to change and are checked above. Putting the old ones back lets one
  // comparison show that the other six tables are untouched.
  after[1] = before[1];
  EXPECT_EQ(after, before);
}

// Refusing to rename SuperUser must not block an edit that keeps its name. The row of admin at
// level 63 is there without this test granting it, and both it and the users rows must survive the
// edit.
TEST_F(NamespacesTest, EditOfSuperUserKeepingItsName) {
  addManager("bob", "pw", {});
  addNamespace("SuperUser", "Management");
  CgiResponse r = post("/NM/EN", formBody({{"NAMESPACE", "SuperUser"},
                                           {"OLDNS", "SuperUser"},
                                           {"DESCR", "The managers"},
                                           {"ADD", "bob"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(namespaces(), (std::vector<StoredRow>{{"SuperUser", "The managers"}}));
  EXPECT_EQ(perms("SuperUser"), (std::vector<StoredRow>{{"admin", "63"}, {"bob", "0"}}));
  EXPECT_EQ(rows("select uname from users where namespace='SuperUser' order by uname"),
            (std::vector<StoredRow>{{"admin"}, {"bob"}}));
}

TEST_F(NamespacesTest, EditRefusals) {
  populate("alpha");
  addNamespace("beta", "B");
  // Makes SuperUser a name that is already taken, which decides the message of one case below. The
  // row is removed after the loop to reach the other message.
  addNamespace("SuperUser", "Management");
  const std::string incomplete = "You must specify a name and a description!";
  // A valid rename of alpha to gamma. The last case names no field to drop, so it sends this form
  // whole plus the ADD that fails.
  const Fields complete = {{"NAMESPACE", "gamma"}, {"OLDNS", "alpha"}, {"DESCR", "G"}};
  const struct {
    std::string dropped;  // a field of `complete` left out
    Fields extra;         // fields sent after those of `complete`
    std::string message;
  } cases[] = {
      {"NAMESPACE", {}, incomplete},
      {"DESCR", {}, incomplete},
      {"NAMESPACE", {{"NAMESPACE", ""}}, incomplete},
      {"DESCR", {{"DESCR", ""}}, incomplete},
      {"OLDNS", {}, "Namepsace name Missing!"},
      {"NAMESPACE", {{"NAMESPACE", "beta"}}, "Namespace already exists!"},
      {"OLDNS", {{"OLDNS", "SuperUser"}}, "The namespace SuperUser cannot be renamed!"},
      // SuperUser has its namespaces row: the name is taken before it is reserved.
      {"NAMESPACE", {{"NAMESPACE", "SuperUser"}}, "Namespace already exists!"},
      // Fails after the namespace row is gone and rows have moved.
      {"", {{"ADD", std::string(2100, 'x')}}, kQueryTooLong},
  };
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    Fields fields;
    for (const auto& f : complete) {
      if (f.first != c.dropped) fields.push_back(f);
    }
    fields.insert(fields.end(), c.extra.begin(), c.extra.end());
    CgiResponse r = post("/NM/EN", formBody(fields));
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, actionError("Edit Namespace", c.message)) << c.message;
  }
  EXPECT_EQ(snapshot(), before);

  // Renaming to SuperUser is refused also when no namespaces row has that name.
  sql("delete from namespaces where namespace='SuperUser'");
  CgiResponse r =
      post("/NM/EN", formBody({{"NAMESPACE", "SuperUser"}, {"OLDNS", "alpha"}, {"DESCR", "G"}}));
  EXPECT_EQ(r.output, actionError("Edit Namespace",
                                  "The name SuperUser is reserved for the management users!"));
  // If the rename had gone through, alpha's users ann and ben would now be listed here beside
  // admin.
  EXPECT_EQ(rows("select uname from users where namespace='SuperUser'"),
            std::vector<StoredRow>{{"admin"}});
}

// A statement refused by the database undoes the whole edit: the namespace
// keeps its row and its name.
TEST_F(NamespacesTest, RenameThatTheDatabaseRefusesChangesNothing) {
  populate("alpha");
  addUser("gamma", "ann", "pw");  // a leftover row that the moved user collides with
  // Taken after the leftover row is added, so it belongs to the state that must come back. The
  // collision arises because ann exists in both alpha and gamma.
  std::vector<StoredRow> before = snapshot();
  CgiResponse r =
      post("/NM/EN", formBody({{"NAMESPACE", "gamma"}, {"OLDNS", "alpha"}, {"DESCR", "G"}}));
  EXPECT_EQ(r.status, 1);
  // Only the opening and the error heading are checked, since the wording between and after them
  // is left open.
  EXPECT_EQ(r.output.rfind(actionOpening("Edit Namespace"), 0), 0u) << r.output;
  EXPECT_NE(r.output.find("Vantry Error!"), std::string::npos) << r.output;
  EXPECT_EQ(snapshot(), before);
}

// --- Names that need escaping --------------------------------------------------

TEST_F(NamespacesTest, OddNamesTravelUnchangedThroughEveryStep) {
  // The apostrophe tests the quoting in SQL, and the angle brackets and ampersand test the
  // escaping in HTML. The later name adds double quotes, which would end an attribute value early
  // if written as they are.
  const std::string name = "it's a <b> & c";
  const std::string shown = "it's a &lt;b&gt; &amp; c";
  const std::string renamed = "o'ther \"ns\"";
  CgiResponse r =
      post("/NM/AN", formBody({{"NAME", name}, {"DESCR", "Odd & <d>"}, {"ADMINS", kAdmin}}));
  EXPECT_EQ(r.output, actionSuccess("Add Namespace", kAdded));
  EXPECT_EQ(namespaces(), (std::vector<StoredRow>{{name, "Odd & <d>"}}));
  // Gives the rename below a row in another table to carry over, besides the administrator that AN
  // created.
  addUser(name, "ann", "pw");

  EXPECT_EQ(get("/NM").output, listPage("<OPTION>" + shown + "\n"));
  r = post("/NM", formBody({{"ACTION", "VIEW"}, {"NAMESPACE", name}}));
  EXPECT_NE(r.body().find("<TH ALIGN=LEFT>Namespace Name<TD>" + shown + "<TR>\n" +
                          "<TH ALIGN=LEFT>Namespace Description<TD>Odd &amp; &lt;d&gt;<TR>\n"),
            std::string::npos)
      << r.body();
  r = post("/NM", formBody({{"ACTION", "EDIT"}, {"NAMESPACE", name}}));
  // AN made admin an administrator, so he is in the Remove box. The Add box is empty because there
  // is no other management user.
  EXPECT_EQ(r.output, editForm(shown, "Odd &amp; &lt;d&gt;", option("admin"), ""));

  // The description is sent again although it stays the same, because EN refuses a form without
  // one.
  r = post("/NM/EN", formBody({{"NAMESPACE", renamed}, {"OLDNS", name}, {"DESCR", "Odd & <d>"}}));
  EXPECT_EQ(r.output, actionSuccess("Edit Namespace", kEdited));
  EXPECT_EQ(namespaces(), (std::vector<StoredRow>{{renamed, "Odd & <d>"}}));
  EXPECT_EQ(rows("select namespace from users where uname='ann'"),
            std::vector<StoredRow>{{renamed}});

  r = post("/NM", formBody({{"ACTION", "DELETE"}, {"NAMESPACE", renamed}}));
  // The name stands between single quotes in the sentence and between double quotes in the hidden
  // field; in both places its own double quotes become &quot; and its apostrophe is kept.
  EXPECT_NE(r.body().find("delete 'o'ther &quot;ns&quot;' and all its users?\n"
                          "<INPUT TYPE=HIDDEN NAME=NAMESPACE VALUE=\"o'ther &quot;ns&quot;\">\n"),
            std::string::npos)
      << r.body();
  r = post("/NM/DN", formBody({{"NAMESPACE", renamed}}));
  EXPECT_EQ(r.output, actionSuccess("Delete Namespace", kDeleted));
  EXPECT_TRUE(nothingCarries(renamed));
  EXPECT_TRUE(namespaces().empty());
}

// --- Who may use it ------------------------------------------------------------

TEST_F(NamespacesTest, ServesTheNamespaceSuperUserOnly) {
  populate("alpha");
  grant("alpha", kAdmin, 0x3f);
  // The level 0x1f has the five low bits and lacks 0x20, while in alpha helper has just 0x20. A
  // check that looked at the rights in alpha would let helper through, so the refusals below must
  // come from the namespace itself.
  addManager("helper", "pw", {{"SuperUser", 0x1f}, {"alpha", 0x20}});
  std::vector<StoredRow> before = snapshot();
  const std::string refusal = accessDeniedText("This function serves the namespace SuperUser only");
  // Holds the fields of all four paths together, so that no request can be turned down merely for
  // an incomplete form. NS=alpha is what matters here.
  const Fields fields = {{"NS", "alpha"},     {"NAME", "gamma"},      {"DESCR", "G"},
                         {"ADMINS", "admin"}, {"NAMESPACE", "alpha"}, {"OLDNS", "alpha"}};
  for (const auto& [who, password] :
       {std::pair<std::string, std::string>{kAdmin, kAdminPassword}, {"helper", "pw"}}) {
    Env as = {{"HTTP_AUTHORIZATION", basicAuth(who, password)}};
    for (const char* path : {"/NM", "/NM/AN", "/NM/DN", "/NM/EN"}) {
      CgiResponse r = post(path, formBody(fields), as);
      EXPECT_EQ(r.status, 1) << who << " " << path;
      EXPECT_EQ(r.output, refusal) << who << " " << path;
    }
  }
  // In SuperUser helper lacks the bit.
  CgiResponse r = post("/NM/DN", formBody({{"NAMESPACE", "alpha"}}),
                       {{"HTTP_AUTHORIZATION", basicAuth("helper", "pw")}});
  // Without NS=alpha the request gets past the first refusal and fails on helper's rights instead,
  // which gives the 401 answer rather than the refusal text.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.rfind("Status: 401 Error\n", 0), 0u);
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace vantry::testing
