// Group management through the CGI: the pages, the actions and what they
// leave in the database.
#include <string>
#include <vector>

#include "access/auth.h"
#include "tests/groups_fixture.h"

namespace vantry::testing {
namespace {

// Long enough to make the database layer refuse the statement that holds it, which lets a test
// fail an action halfway through.
const std::string kTooLong(2100, 'x');
const std::string kTooLongMessage =
    "Query text too long: a value is longer than the database accepts";

// The namespace alpha, where admin holds group management only, with
// management users of every kind of level.
class GroupsTest : public GroupsFixture {
 protected:
  void SetUp() override {
    // The base class has to set up first, because the grants and users below are written to the
    // database it prepares.
    GroupsFixture::SetUp();
    grant("alpha", kAdmin, PRIV_GROUP);
    // Bit 0x08 is the member privilege. With the levels given here only ann, Bob and bob hold it
    // in alpha, and the candidate lists further down expect exactly these three, in byte order:
    // Bob, ann, bob.
    addManager("ann", "pw", {{"SuperUser", 0}, {"alpha", 0x08}});
    // Bob and bob differ only in case and must be kept apart as two users.
    addManager("Bob", "pw", {{"SuperUser", 0}, {"alpha", 0x0c}});
    addManager("bob", "pw", {{"SuperUser", 0}, {"alpha", 0x3f}});
    addManager("cy", "pw", {{"SuperUser", 0}, {"alpha", 0x07}});  // lacks the member bit
    addManager("dee", "pw", {{"SuperUser", 0}, {"alpha", 0}});
    // In two's complement -8 ends in the bits 1000, so a test of the bit alone would let neg in.
    // The level must also be above 0.
    addManager("neg", "pw", {{"SuperUser", 0}, {"alpha", -8}});  // the bit, but not above 0
    // Holds the bit in another namespace only, so must not be offered in alpha.
    addManager("eve", "pw", {{"SuperUser", 0}, {"beta", 0x08}});
  }

  CgiResponse page(const Fields& fields) {
    // Copied so that NS can be added at the end. A test that needs another namespace calls get or
    // post itself.
    Fields all = fields;
    all.emplace_back("NS", "alpha");
    return post("/GM", formBody(all));
  }
  CgiResponse act(const std::string& code, const Fields& fields) {
    Fields all = fields;
    all.emplace_back("NS", "alpha");
    // The action's code becomes the second word of the path: "AG" posts to /GM/AG. Without one,
    // page() posts to /GM and the ACTION field picks the page.
    return post("/GM/" + code, formBody(all));
  }
};

// --- Pages ---------------------------------------------------------------------

std::string listPage(const std::string& nsField, const std::string& optionText) {
  // Both arguments are put in as they are: nsField with its quotes where the namespace needs them,
  // and optionText already escaped.
  return kPageHeader + title("Group Management") +
         "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<p>\n"
         "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM>"
         "<INPUT TYPE=HIDDEN NAME=NS VALUE=" +
         nsField + ">\n<SELECT SIZE=8 NAME=group_name>\n" + optionText + "</SELECT>\n<p>" +
         choiceTable({"ADD", "DELETE", "EDIT", "VIEW"}) +
         "<INPUT TYPE=SUBMIT VALUE=Execute></FORM>\n<BR>" + kMainMenuLink + "</CENTER><p>\n" +
         kPageFooter;
}

TEST_F(GroupsTest, ListPageShowsTheNamespacesGroupsInByteOrder) {
  // Without these grants the requests for the two namespaces would be refused before a list was
  // written.
  grant("empty", kAdmin, PRIV_GROUP);
  grant("my ns", kAdmin, PRIV_GROUP);
  // Stored out of order on purpose. In byte order capitals precede small letters, so "Admins"
  // comes first.
  for (const char* group : {"staff", "Admins", "it's a <b>", "two  blanks"}) {
    addGroup("alpha", group, "d");
  }
  // This group belongs to beta, so its absence from alpha's list shows that the query is limited
  // to the namespace.
  addGroup("beta", "elsewhere", "d");
  addGroup("my ns", "g", "d");
  // A namespace with a blank has to be quoted in the hidden field. Likewise a name with two blanks
  // in a row gets a VALUE attribute, since browsers collapse blanks in an option's text and would
  // send back a different name.
  const struct {
    std::string ns, nsField, options;
  } cases[] = {
      {"empty", "empty", ""},
      {"alpha", "alpha",
       "<OPTION>Admins\n<OPTION>it's a &lt;b&gt;\n<OPTION>staff\n"
       "<OPTION VALUE=\"two  blanks\">two  blanks\n"},
      {"my ns", "\"my ns\"", "<OPTION>g\n"},
  };
  for (const auto& c : cases) {
    CgiResponse r = get("/GM", formBody({{"NS", c.ns}}));
    // The list is a complete page and still exits with status 1, so the status alone does not tell
    // a page from an error; the tests compare the output too.
    EXPECT_EQ(r.status, 1) << c.ns;
    EXPECT_EQ(r.output, listPage(c.nsField, c.options)) << c.ns;
  }
  // Execute without a radio button chosen sends no ACTION: the list again.
  CgiResponse r = page({{"group_name", "staff"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, listPage("alpha", cases[1].options));
}

TEST_F(GroupsTest, ViewPageShowsDescriptionAndAdministrators) {
  addGroup("alpha", "staff", "Staff & <friends>");
  addGroup("alpha", "lonely", "No one");
  addGroup("beta", "elsewhere", "d");
  // Added in an order that is neither byte order nor alphabetical, so the sorted result must come
  // from the page's own ordering.
  for (const char* admin : {"bob", "Bob", "ann"}) addAdmin("alpha", "staff", admin);
  // Same group name, other namespace: eve must not show up among alpha's administrators.
  addAdmin("beta", "staff", "eve");
  // Leaves an administrator row in alpha for a group that exists only in beta. The page has to go
  // by the groups table, or it would show a group that is not there.
  addAdmin("alpha", "elsewhere", "ann");

  // The opening is written before the group is looked up, so the errors below follow the heading
  // and do not replace the page.
  const std::string opening =
      kPageHeader + title("View Group") + "</CENTER><P><BR><BR><BR>\n<FONT SIZE=+1><CENTER>\n";
  auto shown = [&](const std::string& group, const std::string& descr, const std::string& admins) {
    return opening + "<TABLE BORDER>\n<TH ALIGN=LEFT>Group Name<TD>" + group +
           "<TR>\n<TH ALIGN=LEFT>Group Description<TD>" + descr +
           "<TR>\n<TH ALIGN=LEFT>Group Administrators<TD>\n" + admins + "</TABLE>" + kPageFooter;
  };
  // "Staff" is unknown although "staff" exists: group names are compared with case.
  const struct {
    Fields fields;
    std::string output;
  } cases[] = {
      {{{"group_name", "staff"}},
       shown("staff", "Staff &amp; &lt;friends&gt;", "Bob<br>\nann<br>\nbob<br>\n")},
      // Every administrator removed: the group is still there.
      {{{"group_name", "lonely"}}, shown("lonely", "No one", "")},
      {{}, opening + errorBlock("Missing group name")},
      {{{"group_name", "Staff"}}, opening + errorBlock("Unknown group!")},
      // A group of another namespace, whatever administrator rows name it here.
      {{{"group_name", "elsewhere"}}, opening + errorBlock("Unknown group!")},
  };
  for (const auto& c : cases) {
    Fields fields = c.fields;
    fields.emplace_back("ACTION", "VIEW");
    CgiResponse r = page(fields);
    EXPECT_EQ(r.status, 1) << formBody(fields);
    EXPECT_EQ(r.output, c.output) << formBody(fields);
  }
}

std::string addPage(const std::string& nsField, const std::string& optionText) {
  // The options arrive ready made, so the same builder serves a namespace with candidates and one
  // without.
  return kPageHeader +
         "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM/AG><INPUT TYPE=HIDDEN NAME=NS VALUE=" +
         nsField + ">\n" + title("Add Group") +
         "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<TABLE BORDER>\n"
         "<TH ALIGN=LEFT>Group Name\n<TD><INPUT SIZE=30 NAME=GROUP><TR>\n"
         "<TH ALIGN=LEFT>Group Description\n<TD><INPUT SIZE=30 NAME=DESCR><TR>\n"
         "<TH ALIGN=LEFT>Group Administrators\n<TD><SELECT MULTIPLE SIZE=8 NAME=ADMINS>\n" +
         optionText + "</SELECT></TABLE><p><INPUT TYPE=SUBMIT VALUE=Execute>" + kPageFooter;
}

TEST_F(GroupsTest, AddFormOffersTheHoldersOfTheMemberPrivilege) {
  // Holding the bit is not enough: a name is offered only if it is also a management user, which
  // phantom is not.
  grant("alpha", "phantom", 0x08);  // no management user: no users row in SuperUser
  CgiResponse r = page({{"ACTION", "ADD"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, addPage("alpha", options({"Bob", "ann", "bob"})));

  // Nobody holds the member bit in gamma, and admin's own right to manage groups does not make
  // admin a candidate, so the list is empty but the form is still shown.
  grant("gamma", kAdmin, PRIV_GROUP);
  r = post("/GM", formBody({{"NS", "gamma"}, {"ACTION", "ADD"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, addPage("gamma", ""));
}

TEST_F(GroupsTest, DeleteConfirmationLooksNothingUp) {
  // No group "ghost" was stored. The page only repeats the name it was given, unlike VIEW and
  // EDIT, which report an unknown group.
  CgiResponse r = page({{"ACTION", "DELETE"}, {"group_name", "ghost"}});
  // This page exits with 0, while the list, the view and both forms exit with 1.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kPageHeader +
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM/DG>"
                          "<INPUT TYPE=HIDDEN NAME=NS VALUE=alpha>\n" +
                          title("Delete Group") +
                          "<FONT SIZE=+1><P><BR>\n"
                          "Are you sure you want to delete 'ghost'?\n"
                          "<INPUT TYPE=HIDDEN NAME=GROUP VALUE=\"ghost\">\n"
                          "<p><INPUT TYPE=SUBMIT VALUE=Yes>\n"
                          "</FORM><p>\n" +
                          kPageFooter);
}

std::string editPage(const std::string& group, const std::string& descr,
                     const std::string& deleteOptions, const std::string& addOptions) {
  // The group's name is written twice: in the field the user can change and in the hidden
  // OLD_GROUP, by which the action finds the group after a rename. Both strings must come escaped,
  // as they stand inside quoted attributes.
  return kPageHeader +
         "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM/EG><INPUT TYPE=HIDDEN NAME=NS "
         "VALUE=alpha>\n" +
         title("Edit Group") +
         "<FONT SIZE=+1><CENTER>\n<TABLE BORDER>\n"
         "<TH ALIGN=LEFT>Group name\n<TD><INPUT SIZE=30 NAME=GROUP VALUE=\"" +
         group + "\"><TR>\n<TH ALIGN=LEFT>Description\n<TD><INPUT SIZE=30 NAME=DESCR VALUE=\"" +
         descr + "\"><TR>\n<INPUT TYPE=HIDDEN NAME=OLD_GROUP VALUE=\"" + group +
         "\"><TH ALIGN=LEFT>Delete Admins\n<TD><SELECT MULTIPLE SIZE=5 NAME=DELETE>\n" +
         deleteOptions +
         "</SELECT><TR>\n<TH ALIGN=LEFT>Add Admins\n<TD><SELECT MULTIPLE SIZE=5 NAME=ADD>\n" +
         addOptions + "</SELECT><TR>\n</TABLE>\n<p><INPUT TYPE=SUBMIT VALUE=Execute></FORM><p>\n" +
         kPageFooter;
}

TEST_F(GroupsTest, EditFormSplitsAdministratorsFromCandidates) {
  addGroup("alpha", "staff", "The \"staff\"");
  addGroup("alpha", "empty", "");
  // cy has lost the member bit, zed has no rights here at all; both stay
  // removable. bob differs from the administrator Bob only in case.
  for (const char* admin : {"zed", "cy", "Bob"}) addAdmin("alpha", "staff", admin);
  // An administrator row of the same group name in beta: ann must still be offered as a candidate
  // for alpha's group.
  addAdmin("beta", "empty", "ann");
  grant("alpha", "phantom", 0x08);  // no management user: no users row in SuperUser

  // Candidates are the holders of the member bit less the current administrators. For "staff" that
  // is Bob, ann, bob without Bob, leaving ann and bob; cy and zed can be removed but not added
  // back. "empty" has no administrators, so all three are offered.
  const struct {
    std::string group;
    std::string output;
  } cases[] = {
      {"staff", editPage("staff", "The &quot;staff&quot;", options({"Bob", "cy", "zed"}),
                         options({"ann", "bob"}))},
      {"empty", editPage("empty", "", "", options({"Bob", "ann", "bob"}))},
  };
  for (const auto& c : cases) {
    CgiResponse r = page({{"ACTION", "EDIT"}, {"group_name", c.group}});
    EXPECT_EQ(r.status, 1) << c.group;
    EXPECT_EQ(r.output, c.output) << c.group;
  }
}

TEST_F(GroupsTest, PageErrorsAndUnknownActions) {
  addGroup("beta", "elsewhere", "d");
  // A missing name is an error, but an ACTION that is empty or unknown is not: only the page
  // header is written and the status is 0. Action names are matched with case, so "view" is
  // unknown.
  const struct {
    Fields fields;
    std::string output;
    int status;
  } cases[] = {
      {{{"ACTION", "DELETE"}}, kPageHeader + errorBlock("Missing group name"), 1},
      {{{"ACTION", "EDIT"}}, kPageHeader + errorBlock("Missing group name"), 1},
      {{{"ACTION", "EDIT"}, {"group_name", "elsewhere"}},
       kPageHeader + errorBlock("Unknown group!"),
       1},
      {{{"ACTION", ""}, {"group_name", "elsewhere"}}, kPageHeader, 0},
      {{{"ACTION", "view"}, {"group_name", "elsewhere"}}, kPageHeader, 0},
  };
  for (const auto& c : cases) {
    CgiResponse r = page(c.fields);
    EXPECT_EQ(r.status, c.status) << formBody(c.fields);
    EXPECT_EQ(r.output, c.output) << formBody(c.fields);
  }
  // A second word that is no action shows the page ACTION selects.
  CgiResponse r = post("/GM/XX", formBody({{"NS", "alpha"}, {"ACTION", "ADD"}, {"GROUP", "x"}}));
  // The GROUP field sent along has no effect here, since nothing but the ACTION is used once the
  // second word is unknown.
  EXPECT_EQ(r.output, addPage("alpha", options({"Bob", "ann", "bob"})));
}

TEST_F(GroupsTest, NeedsGroupManagementInTheNamespace) {
  // The fields sent below are complete, so with the right privilege /GM/AG would add a group. The
  // unchanged snapshot shows that the check comes before any write.
  std::vector<StoredRow> before = snapshot();
  for (const char* path : {"/GM", "/GM/AG"}) {
    // ann holds the member bit in alpha, which does not include managing its groups.
    CgiResponse r =
        post(path, formBody({{"NS", "alpha"}, {"GROUP", "g"}, {"DESCR", "d"}, {"ADMINS", "ann"}}),
             as("ann"));
    EXPECT_EQ(r.status, 1) << path;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix: the status line has to be the first thing written.
    EXPECT_EQ(r.output.rfind("Status: 401 Error\n", 0), 0u) << path;
  }
  EXPECT_EQ(snapshot(), before);
}

// --- AG ------------------------------------------------------------------------

TEST_F(GroupsTest, AddStoresTheGroupWithItsAdministrators) {
  // The empty ADMINS value is skipped, so four values sent leave three rows. An empty one does no
  // harm as long as a real name comes with it.
  CgiResponse r = act("AG", {{"GROUP", "staff"},
                             {"DESCR", "The staff"},
                             {"ADMINS", "bob"},
                             {"ADMINS", ""},
                             {"ADMINS", "Bob"},
                             {"ADMINS", "ann"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Add Group", "New group 'staff' added<p><br><br><br>\n"));
  // The name and description are stored as sent; the escaping seen on the pages is done when they
  // are written out.
  EXPECT_EQ(rows("select namespace,group,descr from groups"),
            (std::vector<StoredRow>{{"alpha", "staff", "The staff"}}));
  EXPECT_EQ(rows("select namespace,group,uname from group_admin order by uname"),
            (std::vector<StoredRow>{
                {"alpha", "staff", "Bob"}, {"alpha", "staff", "ann"}, {"alpha", "staff", "bob"}}));

  // The same name in another namespace is free.
  grant("beta", kAdmin, PRIV_GROUP);
  // The name only has to be unique within its namespace, so "staff" in alpha does not stand in the
  // way.
  r = post("/GM/AG",
           formBody({{"NS", "beta"}, {"GROUP", "staff"}, {"DESCR", "d"}, {"ADMINS", "eve"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rows("select namespace from groups order by namespace"),
            (std::vector<StoredRow>{{"alpha"}, {"beta"}}));
}

TEST_F(GroupsTest, AddRefusals) {
  addGroup("alpha", "taken", "d");
  const std::string incomplete = "You must complete all fields!";
  // A field that is absent and one that is empty are refused alike, and a single empty ADMINS
  // counts as no administrator at all.
  const struct {
    Fields fields;
    std::string message;
  } cases[] = {
      {{{"DESCR", "d"}, {"ADMINS", "ann"}}, incomplete},
      {{{"GROUP", "g"}, {"ADMINS", "ann"}}, incomplete},
      {{{"GROUP", "g"}, {"DESCR", "d"}}, incomplete},
      {{{"GROUP", ""}, {"DESCR", "d"}, {"ADMINS", "ann"}}, incomplete},
      {{{"GROUP", "g"}, {"DESCR", ""}, {"ADMINS", "ann"}}, incomplete},
      {{{"GROUP", "g"}, {"DESCR", "d"}, {"ADMINS", ""}}, incomplete},
      {{{"GROUP", "taken"}, {"DESCR", "d"}, {"ADMINS", "ann"}}, "Group already exists!"},
      {{{"GROUP", "** Public **"}, {"DESCR", "d"}, {"ADMINS", "ann"}},
       "Group name ** Public ** is reserved!"},
      // A statement failing after the group's row went in takes it back.
      {{{"GROUP", "g"}, {"DESCR", "d"}, {"ADMINS", "ann"}, {"ADMINS", kTooLong}}, kTooLongMessage},
  };
  // Taken after "taken" is stored and compared once after all the cases, so a row left behind by
  // any refusal shows up at the end.
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    CgiResponse r = act("AG", c.fields);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, actionError("Add Group", c.message)) << formBody(c.fields);
  }
  EXPECT_EQ(snapshot(), before);
}

// --- DG ------------------------------------------------------------------------

// alpha's staff with administrators, members and area entries, next to a
// group that stays, the public's entries, and a staff of its own in beta.
class DeleteAndRenameTest : public GroupsTest {
 protected:
  void SetUp() override {
    GroupsTest::SetUp();
    // Both namespaces get the same staff rows, so a statement that forgets its namespace condition
    // changes beta's as well and is noticed.
    for (const char* ns : {"alpha", "beta"}) {
      addGroup(ns, "staff", "Staff");
      addAdmin(ns, "staff", "ann");
      addMember(ns, "staff", "x");
      addAreaEntry(ns, "docs", 1, "staff");
    }
    addGroup("alpha", "keep", "Kept");
    addAdmin("alpha", "staff", "cy");
    addAdmin("alpha", "keep", "ann");
    addMember("alpha", "staff", "y");
    addMember("alpha", "keep", "x");
    // This entry shares the area docs with those of staff and keep, and must survive whatever is
    // done to either group.
    addAreaEntry("alpha", "docs", 2, "** Public **");
    addAreaEntry("alpha", "docs", 3, "keep");
    // A second area for staff, so that deleting and renaming have to reach every area and not just
    // the first.
    addAreaEntry("alpha", "wiki", 1, "staff");
  }

  std::vector<StoredRow> membersOf(const std::string& group) {
    // The name is spliced straight into the statement, so it must not contain a single quote.
    return rows("select uname from group_members where namespace='alpha' and group='" + group +
                "' order by uname");
  }

  // The rows of alpha's groups, members and area entries, and beta's.
  std::vector<StoredRow> inNamespace(const std::string& ns) {
    std::vector<StoredRow> all;
    // Kept apart from snapshot(), which covers every namespace: here one can be expected to change
    // while the other is compared with its state from before. The namespace is put in unescaped,
    // so it must be free of single quotes.
    std::string where = " where namespace=" + std::string("'") + ns + "'";
    for (std::string query :
         {"select group,descr from groups" + where + " order by group",
          "select group,uname from group_admin" + where + " order by group,uname",
          "select group,uname from group_members" + where + " order by group,uname",
          "select name,offset,group from area_acl" + where + " order by name,offset"}) {
      for (StoredRow& row : rows(query)) all.push_back(std::move(row));
      all.push_back({"--"});
    }
    return all;
  }
};

TEST_F(DeleteAndRenameTest, DeleteTakesAdministratorsMembersAndAreaEntriesAlong) {
  // Recorded before the action, to be compared with afterwards.
  std::vector<StoredRow> beta = inNamespace("beta");
  CgiResponse r = act("DG", {{"GROUP", "staff"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Delete Group", "Group Deleted<p><br><br>\n"));
  // Entries 2 and 3 of docs keep their offsets after entry 1 is gone; the rest are not renumbered.
  EXPECT_EQ(inNamespace("alpha"), (std::vector<StoredRow>{{"keep", "Kept"},
                                                          {"--"},
                                                          {"keep", "ann"},
                                                          {"--"},
                                                          {"keep", "x"},
                                                          {"--"},
                                                          {"docs", "2", "** Public **"},
                                                          {"docs", "3", "keep"},
                                                          {"--"}}));
  EXPECT_EQ(inNamespace("beta"), beta);

  // A new group of the old name starts with nothing.
  r = act("AG", {{"GROUP", "staff"}, {"DESCR", "New"}, {"ADMINS", "bob"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(
      rows("select uname from group_members where namespace='alpha' and group='staff'").empty());
}

TEST_F(DeleteAndRenameTest, DeleteMissingOrUnknownGroup) {
  std::vector<StoredRow> before = snapshot();
  CgiResponse r = act("DG", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, actionError("Delete Group", "Group name Missing!"));
  // A GROUP that is sent but empty is treated like an unknown name: there is nothing to delete and
  // the action reports success. Only leaving the field out altogether is an error.
  for (const char* group : {"ghost", ""}) {
    r = act("DG", {{"GROUP", group}});
    EXPECT_EQ(r.status, 0) << group;
    EXPECT_EQ(r.output, actionSuccess("Delete Group", "Group Deleted<p><br><br>\n")) << group;
  }
  EXPECT_EQ(snapshot(), before);
}

// A group stored under the public's name before such names were refused:
// renaming or deleting it leaves the entries that open areas to the public.
TEST_F(DeleteAndRenameTest, AGroupUnderThePublicsNameLeavesPublicEntriesAlone) {
  addGroup("alpha", "** Public **", "old");
  addMember("alpha", "** Public **", "z");
  const std::vector<StoredRow> publicEntries = {{"docs", "2", "** Public **"}};
  // Looks across all namespaces, which works here because only alpha has an entry for the public.
  auto entriesOf = [&](const std::string& group) {
    return rows("select name,offset,group from area_acl where group='" + group + "'");
  };

  // The rename moves the member z to the new name, but the area entry stays with the public. Were
  // it moved, docs would no longer be open to the public and would open to the members of legacy.
  CgiResponse r = act("EG", {{"GROUP", "legacy"}, {"OLD_GROUP", "** Public **"}, {"DESCR", "d"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(membersOf("legacy"), std::vector<StoredRow>{{"z"}});
  EXPECT_EQ(entriesOf("** Public **"), publicEntries);
  EXPECT_TRUE(entriesOf("legacy").empty());

  // The action refuses the reserved name, so the old state is put back directly in the database.
  // Only groups and members need it, as this group has no administrators.
  sql("update groups set group='** Public **' where group='legacy'");
  sql("update group_members set group='** Public **' where group='legacy'");
  r = act("DG", {{"GROUP", "** Public **"}});
  EXPECT_EQ(r.status, 0);
  // The members go with the group; the area entry of the same name stays, since it belongs to the
  // public and not to this group.
  EXPECT_TRUE(membersOf("** Public **").empty());
  EXPECT_EQ(entriesOf("** Public **"), publicEntries);
}

// --- EG ------------------------------------------------------------------------

TEST_F(DeleteAndRenameTest, EditKeepingTheNameReplacesDescriptionAndAdministrators) {
  // The second case starts with ann and cy, removes both and adds bob and ann, which leaves ann
  // and bob. Adding first would end with bob alone. The third shows that an edit may remove the
  // last administrator, although a new group needs at least one.
  const struct {
    Fields lists;
    std::vector<StoredRow> admins;
  } cases[] = {
      {{}, {{"ann"}, {"cy"}}},
      // Removals come first, so a name in both lists stays.
      {{{"DELETE", "cy"}, {"DELETE", "ann"}, {"ADD", "bob"}, {"ADD", "ann"}}, {{"ann"}, {"bob"}}},
      {{{"DELETE", "ann"}, {"DELETE", "cy"}}, {}},
  };
  for (const auto& c : cases) {
    // Every case starts again from ann and cy, since the one before has changed the list.
    sql("delete from group_admin where namespace='alpha' and group='staff'");
    addAdmin("alpha", "staff", "ann");
    addAdmin("alpha", "staff", "cy");
    Fields fields = {{"GROUP", "staff"}, {"OLD_GROUP", "staff"}, {"DESCR", "New <d>"}};
    fields.insert(fields.end(), c.lists.begin(), c.lists.end());
    CgiResponse r = act("EG", fields);
    EXPECT_EQ(r.status, 0) << formBody(fields);
    EXPECT_EQ(r.output, actionSuccess("Edit Group", "Group Edited<p><br><br>\n"));
    EXPECT_EQ(rows("select uname from group_admin where namespace='alpha' and group='staff' order "
                   "by uname"),
              c.admins)
        << formBody(fields);
  }
  EXPECT_EQ(rows("select group,descr from groups where namespace='alpha' order by group"),
            (std::vector<StoredRow>{{"keep", "Kept"}, {"staff", "New <d>"}}));
  // Editing replaces the group's own row, but its members must still be there afterwards.
  EXPECT_EQ(rows("select uname from group_members where namespace='alpha' and group='staff' "
                 "order by uname"),
            (std::vector<StoredRow>{{"x"}, {"y"}}));
}

TEST_F(DeleteAndRenameTest, RenamingMovesAdministratorsMembersAndAreaEntries) {
  std::vector<StoredRow> beta = inNamespace("beta");
  // Name, description and administrators change in one request. The administrators ann and cy lose
  // cy and gain bob, and all remaining rows have to end up under "crew".
  CgiResponse r = act("EG", {{"GROUP", "crew"},
                             {"OLD_GROUP", "staff"},
                             {"DESCR", "Crew"},
                             {"DELETE", "cy"},
                             {"ADD", "bob"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, actionSuccess("Edit Group", "Group Edited<p><br><br>\n"));
  // The area entries change only their group: areas and offsets stay, so the order within docs is
  // the same as before.
  EXPECT_EQ(inNamespace("alpha"), (std::vector<StoredRow>{{"crew", "Crew"},
                                                          {"keep", "Kept"},
                                                          {"--"},
                                                          {"crew", "ann"},
                                                          {"crew", "bob"},
                                                          {"keep", "ann"},
                                                          {"--"},
                                                          {"crew", "x"},
                                                          {"crew", "y"},
                                                          {"keep", "x"},
                                                          {"--"},
                                                          {"docs", "1", "crew"},
                                                          {"docs", "2", "** Public **"},
                                                          {"docs", "3", "keep"},
                                                          {"wiki", "1", "crew"},
                                                          {"--"}}));
  EXPECT_EQ(inNamespace("beta"), beta);
}

TEST_F(DeleteAndRenameTest, EditRefusals) {
  const std::string incomplete = "You must supply a name and description";
  const Fields complete = {{"GROUP", "crew"}, {"OLD_GROUP", "staff"}, {"DESCR", "d"}};
  // The last two cases fail late on both paths, once while renaming to "crew" and once while
  // keeping the name "staff", so each has to undo what it had already written.
  const struct {
    std::string dropped;  // a field of `complete` left out
    Fields changed;       // fields of `complete` given other values, or added
    std::string message;
  } cases[] = {
      {"GROUP", {}, incomplete},
      {"OLD_GROUP", {}, incomplete},
      {"DESCR", {}, incomplete},
      {"", {{"GROUP", "keep"}}, "Group name already exists!"},
      {"", {{"GROUP", "** Public **"}}, "Group name ** Public ** is reserved!"},
      // A statement failing after the group's row was replaced takes it back.
      {"", {{"ADD", kTooLong}}, kTooLongMessage},
      {"", {{"GROUP", "staff"}, {"DELETE", kTooLong}}, kTooLongMessage},
  };
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    Fields fields;
    // An empty `dropped` matches no field name, so those cases start from the full set.
    for (const auto& [name, value] : complete) {
      if (name != c.dropped) fields.emplace_back(name, value);
    }
    // A field that is already there is overwritten in place, so GROUP is sent once, as "keep" and
    // not as both "crew" and "keep". One that is not there, such as ADD, is appended.
    for (const auto& [name, value] : c.changed) {
      bool replaced = false;
      for (auto& [existing, old] : fields) {
        if (existing == name) old = value, replaced = true;
      }
      if (!replaced) fields.emplace_back(name, value);
    }
    CgiResponse r = act("EG", fields);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.output, actionError("Edit Group", c.message)) << c.message;
  }
  // Covers the rolled back cases too: staff must have its old name, description, administrators,
  // members and entries again.
  EXPECT_EQ(snapshot(), before);
}

// --- Names that need escaping --------------------------------------------------

TEST_F(GroupsTest, OddNamesTravelUnchangedThroughEveryStep) {
  // The single quote would end a string in a statement, and the angle brackets would be read as a
  // tag on a page, so the name fails visibly if either kind of escaping is left out.
  const std::string group = "it's a <b>";
  const std::string shown = "it's a &lt;b&gt;";
  const std::string admin = "o'neil <x>";
  const std::string adminShown = "o'neil &lt;x&gt;";
  addManager(admin, "pw", {{"SuperUser", 0}, {"alpha", 0x08}});

  CgiResponse r = act("AG", {{"GROUP", group}, {"DESCR", "d \"q\""}, {"ADMINS", admin}});
  EXPECT_EQ(r.output,
            actionSuccess("Add Group", "New group '" + shown + "' added<p><br><br><br>\n"));
  // The database holds the names as typed. Stored in escaped form, they would be escaped a second
  // time on every page.
  EXPECT_EQ(rows("select group,uname from group_admin"), (std::vector<StoredRow>{{group, admin}}));

  EXPECT_NE(page({}).body().find("<OPTION>" + shown + "\n"), std::string::npos);
  r = page({{"ACTION", "VIEW"}, {"group_name", group}});
  EXPECT_NE(r.body().find("Group Name<TD>" + shown +
                          "<TR>\n<TH ALIGN=LEFT>Group Description<TD>d "
                          "&quot;q&quot;<TR>\n<TH ALIGN=LEFT>Group Administrators<TD>\n" +
                          adminShown + "<br>\n"),
            std::string::npos);
  r = page({{"ACTION", "DELETE"}, {"group_name", group}});
  // The same escaped form serves as text and as the attribute's value. The browser turns it back
  // when it sends the form, so the action receives the original name.
  EXPECT_NE(r.body().find("delete '" + shown + "'?\n<INPUT TYPE=HIDDEN NAME=GROUP VALUE=\"" +
                          shown + "\">\n"),
            std::string::npos);
  r = page({{"ACTION", "EDIT"}, {"group_name", group}});
  // The new administrator also holds the member bit, yet is listed only under those to delete, so
  // names must match in their stored form when candidates are sorted out.
  EXPECT_EQ(r.output, editPage(shown, "d &quot;q&quot;", options({adminShown}),
                               options({"Bob", "ann", "bob"})));

  const std::string renamed = "new 'one' <i>";
  // The fields carry the plain names, as a browser would send them. Removing the administrator and
  // finding the old group both depend on the quotes being escaped in the statements.
  r = act("EG",
          {{"GROUP", renamed}, {"OLD_GROUP", group}, {"DESCR", "d \"q\""}, {"DELETE", admin}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(rows("select group,descr from groups"), (std::vector<StoredRow>{{renamed, "d \"q\""}}));
  EXPECT_TRUE(rows("select group from group_admin").empty());
  // Deleting by the new name shows that it, too, was stored unchanged.
  r = act("DG", {{"GROUP", renamed}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(rows("select group from groups").empty());
}

}  // namespace
}  // namespace vantry::testing
