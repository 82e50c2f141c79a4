// Group member management through the CGI: the pages and actions of a group
// administrator, the refusal of groups he does not administer, and what the
// actions leave in the database.
#include <span>
#include <string>
#include <vector>

#include "access/auth.h"
#include "tests/groups_fixture.h"

namespace vantry::testing {
namespace {

const std::string kRefused = "You do not administer this group!";

struct Refused {
  std::string path;
  Fields fields;
  std::string output;
};

// In alpha, ada administers staff, ops and all; bo administers other. ada
// also administers remote, but in beta only.
class MembersTest : public GroupsFixture {
 protected:
  void SetUp() override {
    GroupsFixture::SetUp();
    addManager("ada", "pw", {{"SuperUser", 0}, {"alpha", PRIV_MEMBER}, {"beta", PRIV_MEMBER}});
    addManager("bo", "pw", {{"SuperUser", 0}, {"alpha", PRIV_MEMBER}});
    for (const char* group : {"staff", "ops", "all"}) {
      addGroup("alpha", group, "d");
      addAdmin("alpha", group, "ada");
    }
    addGroup("alpha", "other", "d");
    addAdmin("alpha", "other", "bo");
    addGroup("beta", "remote", "d");
    addAdmin("beta", "remote", "ada");
    addAdmin("beta", "staff", "ada");

    addUser("alpha", "amy", "pw", "Amy A");
    addUser("alpha", "Bea", "pw", "Big Bea");
    addUser("alpha", "bea", "pw", "Small bea");
    addUser("alpha", "cal", "pw", "Cal <C>");
    addUser("beta", "amy", "pw", "Amy of beta");
    for (const char* member : {"cal", "bea", "amy", "ghost"}) addMember("alpha", "staff", member);
    for (const char* member : {"amy", "Bea", "bea", "cal"}) addMember("alpha", "all", member);
    addMember("beta", "staff", "Bea");
    addMember("alpha", "other", "amy");
  }

  CgiResponse page(const Fields& fields, const std::string& user = "ada") {
    Fields all = fields;
    all.emplace_back("NS", "alpha");
    return post("/MM", formBody(all), as(user));
  }
  CgiResponse act(const std::string& code, const Fields& fields) {
    Fields all = fields;
    all.emplace_back("NS", "alpha");
    return post("/MM/" + code, formBody(all), as("ada"));
  }
  // Requests by ada, each refused with its output, changing nothing.
  void expectRefusedByAda(std::span<const Refused> cases);
  std::vector<StoredRow> membersOf(const std::string& group) {
    return rows("select uname from group_members where namespace='alpha' and group='" + group +
                "' order by uname");
  }
};

// --- Pages ---------------------------------------------------------------------

std::string listPage(const std::string& optionText) {
  return kPageHeader + title("Group Member Management") +
         "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n<p>\n"
         "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MM><INPUT TYPE=HIDDEN NAME=NS VALUE=alpha>\n"
         "<SELECT SIZE=8 NAME=group_name>\n" +
         optionText + "</SELECT>\n<p>" + choiceTable({"ADD", "DELETE", "VIEW"}) +
         "<INPUT TYPE=SUBMIT VALUE=Execute></FORM>\n<BR>" + kMainMenuLink + "</CENTER><p>\n" +
         kPageFooter;
}

TEST_F(MembersTest, ListPageOffersTheGroupsTheUserAdministersHere) {
  addManager("cy", "pw", {{"SuperUser", 0}, {"alpha", PRIV_MEMBER}});
  const struct {
    std::string user;
    std::vector<std::string> groups;
  } cases[] = {
      {"ada", {"all", "ops", "staff"}},
      {"bo", {"other"}},
      {"cy", {}},
  };
  for (const auto& c : cases) {
    CgiResponse r = page({}, c.user);
    EXPECT_EQ(r.status, 1) << c.user;
    EXPECT_EQ(r.output, listPage(options(c.groups))) << c.user;
  }
}

TEST_F(MembersTest, ViewPageListsMembersWithTheirFullNames) {
  const std::string opening = kPageHeader + title("View Group Members") +
                              "</CENTER><P><BR><BR><BR>\n<FONT SIZE=+1><CENTER>\n";
  // amy is a user of beta too, and ghost of no namespace.
  const std::string staff = opening +
                            "Members of group 'staff'<p>\n<TABLE BORDER>\n"
                            "<TH>Username<TH><PRE>   </PRE>\n<TH>Full Name<TR>\n"
                            "<TD>amy<TD><TD>Amy A<TR>\n"
                            "<TD>bea<TD><TD>Small bea<TR>\n"
                            "<TD>cal<TD><TD>Cal &lt;C&gt;<TR>\n"
                            "</TABLE>" +
                            kPageFooter;
  const struct {
    Fields fields;
    std::string output;
  } cases[] = {
      {{{"group_name", "staff"}}, staff},
      {{{"group_name", "ops"}}, opening + errorBlock("Unknown group or no members!")},
      {{}, opening + errorBlock("Missing group name")},
  };
  for (const auto& c : cases) {
    Fields fields = c.fields;
    fields.emplace_back("ACTION", "VIEW");
    CgiResponse r = page(fields);
    EXPECT_EQ(r.status, 1) << formBody(fields);
    EXPECT_EQ(r.output, c.output) << formBody(fields);
  }
}

std::string addPage(const std::string& group, const std::string& optionText) {
  return kPageHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MM/AM>" +
         title("Add Group Members") +
         "</CENTER><P><BR>\n<FONT SIZE=+1><CENTER>\n"
         "<INPUT TYPE=HIDDEN NAME=NS VALUE=alpha>\n"
         "<INPUT TYPE=HIDDEN NAME=GROUP VALUE=\"" +
         group + "\"><SELECT MULTIPLE SIZE=8 NAME=USERS>\n" + optionText +
         "</SELECT><p><INPUT TYPE=SUBMIT VALUE=Execute>" + kPageFooter;
}

std::string deletePage(const std::string& group, const std::string& optionText) {
  return kPageHeader + "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MM/DM>" +
         title("Delete Group Members") +
         "<FONT SIZE=+1><P><BR>\n"
         "<INPUT TYPE=HIDDEN NAME=NS VALUE=alpha>\n"
         "<INPUT TYPE=HIDDEN NAME=GROUP VALUE=\"" +
         group + "\"><SELECT MULTIPLE SIZE=8 NAME=USERS>\n" + optionText +
         "</SELECT><p><INPUT TYPE=SUBMIT VALUE=Execute></FORM><p>\n" + kPageFooter;
}

TEST_F(MembersTest, AddAndDeleteForms) {
  const struct {
    std::string action, group;
    std::string output;
    int status;
  } cases[] = {
      // Bea is no member: bea, who is, differs from her only in case.
      {"ADD", "staff", addPage("staff", options({"Bea"})), 1},
      {"ADD", "ops", addPage("ops", options({"Bea", "amy", "bea", "cal"})), 1},
      {"ADD", "all", addPage("all", ""), 1},
      {"ADD", "", kPageHeader + errorBlock("Missing group name"), 1},
      // ghost, a member without a user, can still be removed.
      {"DELETE", "staff", deletePage("staff", options({"amy", "bea", "cal", "ghost"})), 0},
      {"DELETE", "ops", deletePage("ops", ""), 0},
  };
  for (const auto& c : cases) {
    CgiResponse r = page({{"ACTION", c.action}, {"group_name", c.group}});
    EXPECT_EQ(r.status, c.status) << c.action << " " << c.group;
    EXPECT_EQ(r.output, c.output) << c.action << " " << c.group;
  }
  for (const char* action : {"ADD", "DELETE"}) {
    CgiResponse r = page({{"ACTION", action}});
    EXPECT_EQ(r.status, 1) << action;
    EXPECT_EQ(r.output, kPageHeader + errorBlock("Missing group name")) << action;
  }
  CgiResponse r = page({{"ACTION", "add"}, {"group_name", "staff"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kPageHeader);
}

// --- The administrator test ----------------------------------------------------

const std::string kViewOpening = kPageHeader + title("View Group Members") +
                                 "</CENTER><P><BR><BR><BR>\n<FONT SIZE=+1><CENTER>\n";

void MembersTest::expectRefusedByAda(std::span<const Refused> cases) {
  std::vector<StoredRow> before = snapshot();
  for (const Refused& c : cases) {
    Fields fields = c.fields;
    fields.emplace_back("NS", "alpha");
    CgiResponse r = post(c.path, formBody(fields), as("ada"));
    EXPECT_EQ(r.status, 1) << c.path << " " << formBody(fields);
    EXPECT_EQ(r.output, c.output) << c.path << " " << formBody(fields);
  }
  EXPECT_EQ(snapshot(), before);
}

// Every page and action that works on a group runs the test on that group,
// after its title and its field checks.
TEST_F(MembersTest, GroupsTheUserDoesNotAdministerAreRefusedEverywhere) {
  const std::string refused = errorBlock(kRefused);
  const Refused cases[] = {
      {"/MM", {{"ACTION", "VIEW"}, {"group_name", "other"}}, kViewOpening + refused},
      {"/MM", {{"ACTION", "ADD"}, {"group_name", "other"}}, kPageHeader + refused},
      {"/MM", {{"ACTION", "DELETE"}, {"group_name", "other"}}, kPageHeader + refused},
      // Administered in another namespace, or under another case.
      {"/MM", {{"ACTION", "VIEW"}, {"group_name", "remote"}}, kViewOpening + refused},
      {"/MM", {{"ACTION", "VIEW"}, {"group_name", "Staff"}}, kViewOpening + refused},
      {"/MM/AM",
       {{"GROUP", "other"}, {"USERS", "bea"}},
       actionError("Add Group Members", kRefused)},
      {"/MM/DM",
       {{"GROUP", "other"}, {"USERS", "amy"}},
       actionError("Delete Group Members", kRefused)},
      {"/MM/AM",
       {{"GROUP", "remote"}, {"USERS", "bea"}},
       actionError("Add Group Members", kRefused)},
      // The group of the form decides, whatever else the request names.
      {"/MM/AM",
       {{"GROUP", "other"}, {"USERS", "bea"}, {"group_name", "staff"}},
       actionError("Add Group Members", kRefused)},
  };
  expectRefusedByAda(cases);
}

// A missing or empty group, and missing users, are reported as such before
// the administrator test, also for a group the user does not administer.
TEST_F(MembersTest, FieldsAreCheckedBeforeTheAdministratorTest) {
  const Refused cases[] = {
      {"/MM", {{"ACTION", "VIEW"}}, kViewOpening + errorBlock("Missing group name")},
      {"/MM",
       {{"ACTION", "VIEW"}, {"group_name", ""}},
       kViewOpening + errorBlock("Missing group name")},
      {"/MM",
       {{"ACTION", "DELETE"}, {"group_name", ""}},
       kPageHeader + errorBlock("Missing group name")},
      {"/MM/AM",
       {{"GROUP", ""}, {"USERS", "bea"}},
       actionError("Add Group Members", "Missing group name!")},
      {"/MM/DM",
       {{"GROUP", "other"}},
       actionError("Delete Group Members", "You have not selected any users")},
  };
  expectRefusedByAda(cases);
  // The list page and an unknown ACTION read no group.
  EXPECT_EQ(page({{"group_name", "other"}}).output, listPage(options({"all", "ops", "staff"})));
  CgiResponse r = page({{"ACTION", "whatever"}, {"group_name", "other"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kPageHeader);
}

TEST_F(MembersTest, NeedsMemberManagementInTheNamespace) {
  addManager("gus", "pw", {{"SuperUser", 0x3f}, {"alpha", 0x37}});
  addAdmin("alpha", "staff", "gus");
  std::vector<StoredRow> before = snapshot();
  for (const char* path : {"/MM", "/MM/AM"}) {
    CgiResponse r =
        post(path, formBody({{"NS", "alpha"}, {"GROUP", "staff"}, {"USERS", "Bea"}}), as("gus"));
    EXPECT_EQ(r.status, 1) << path;
    EXPECT_EQ(r.output.rfind("Status: 401 Error\n", 0), 0u) << path;
  }
  EXPECT_EQ(snapshot(), before);
}

// --- AM and DM -----------------------------------------------------------------

TEST_F(MembersTest, AddAndRemoveMembers) {
  // A name chosen twice counts once.
  CgiResponse r =
      act("AM",
          {{"GROUP", "ops"}, {"USERS", "cal"}, {"USERS", ""}, {"USERS", "amy"}, {"USERS", "cal"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            actionSuccess("Add Group Members", "New group members added<p><br><br><br>\n"));
  EXPECT_EQ(membersOf("ops"), (std::vector<StoredRow>{{"amy"}, {"cal"}}));

  // An old form sent again adds nothing and reports success all the same.
  r = act("AM", {{"GROUP", "ops"}, {"USERS", "cal"}});
  EXPECT_EQ(r.output,
            actionSuccess("Add Group Members", "New group members added<p><br><br><br>\n"));
  EXPECT_EQ(membersOf("ops"), (std::vector<StoredRow>{{"amy"}, {"cal"}}));

  for (const char* removed : {"cal", "cal", "amy"}) {
    r = act("DM", {{"GROUP", "ops"}, {"USERS", removed}});
    EXPECT_EQ(r.status, 0) << removed;
    EXPECT_EQ(r.output,
              actionSuccess("Delete Group Members", "Group members delete<p><br><br><br>\n"));
  }
  EXPECT_TRUE(membersOf("ops").empty());
  EXPECT_EQ(membersOf("staff"), (std::vector<StoredRow>{{"amy"}, {"bea"}, {"cal"}, {"ghost"}}));
}

// Members are users of the namespace: a user created later under a name
// must not find himself a member already. One huge request of repeated
// names makes one row, not one per repetition.
TEST_F(MembersTest, AddTakesUsersOfTheNamespaceOnlyEachOnce) {
  std::vector<StoredRow> before = snapshot();
  for (const char* stranger : {"nobody", "Amy", "ghost"}) {
    CgiResponse r = act("AM", {{"GROUP", "ops"}, {"USERS", "amy"}, {"USERS", stranger}});
    EXPECT_EQ(r.output,
              actionError("Add Group Members", std::string("Unknown user '") + stranger + "'!"));
  }
  EXPECT_EQ(snapshot(), before);

  Fields many = {{"GROUP", "ops"}};
  for (int i = 0; i < 100000; ++i) many.emplace_back("USERS", "amy");
  CgiResponse r = act("AM", many);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(membersOf("ops"), (std::vector<StoredRow>{{"amy"}}));
}

TEST_F(MembersTest, ActionRefusals) {
  const std::string missingGroup = "Missing group name!";
  const std::string noUsers = "You have not selected any users";
  const struct {
    Fields fields;
    std::string message;
  } cases[] = {
      {{}, missingGroup},
      {{{"USERS", "Bea"}}, missingGroup},
      {{{"GROUP", "staff"}}, noUsers},
      {{{"GROUP", "staff"}, {"USERS", ""}}, noUsers},
      {{{"GROUP", ""}, {"USERS", "Bea"}}, missingGroup},
      // A statement failing after the first name takes the first back.
      {{{"GROUP", "staff"}, {"USERS", "Bea"}, {"USERS", std::string(2100, 'x')}},
       "Query text too long: a value is longer than the database accepts"},
  };
  std::vector<StoredRow> before = snapshot();
  for (const auto& [code, heading] :
       {std::pair<std::string, std::string>{"AM", "Add Group Members"},
        {"DM", "Delete Group Members"}}) {
    for (const auto& c : cases) {
      CgiResponse r = act(code, c.fields);
      EXPECT_EQ(r.status, 1) << code << " " << formBody(c.fields);
      EXPECT_EQ(r.output, actionError(heading, c.message)) << code << " " << formBody(c.fields);
    }
  }
  EXPECT_EQ(snapshot(), before);
}

// --- Names that need escaping --------------------------------------------------

TEST_F(MembersTest, OddNamesTravelUnchangedThroughEveryStep) {
  const std::string group = "it's a <b>";
  const std::string shown = "it's a &lt;b&gt;";
  addGroup("alpha", group, "d");
  addAdmin("alpha", group, "ada");
  sql("delete from users where namespace='alpha'");
  const std::string user = "o'x <y>";
  const std::string blanks = "two  blanks";
  addUser("alpha", user, "pw", "O \"X\"");
  addUser("alpha", blanks, "pw", "T");

  const std::string userOptions =
      "<OPTION>o'x &lt;y&gt;\n<OPTION VALUE=\"two  blanks\">two  blanks\n";
  EXPECT_NE(page({}).output.find("<OPTION>" + shown + "\n"), std::string::npos);
  CgiResponse r = page({{"ACTION", "ADD"}, {"group_name", group}});
  EXPECT_EQ(r.output, addPage(shown, userOptions));

  r = act("AM", {{"GROUP", group}, {"USERS", user}, {"USERS", blanks}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(membersOf("it\\'s a <b>"), (std::vector<StoredRow>{{user}, {blanks}}));
  r = page({{"ACTION", "VIEW"}, {"group_name", group}});
  EXPECT_NE(r.output.find("Members of group '" + shown + "'<p>\n"), std::string::npos);
  EXPECT_NE(r.output.find("<TD>o'x &lt;y&gt;<TD><TD>O &quot;X&quot;<TR>\n"), std::string::npos);
  r = page({{"ACTION", "DELETE"}, {"group_name", group}});
  EXPECT_EQ(r.output, deletePage(shown, userOptions));

  r = act("DM", {{"GROUP", group}, {"USERS", user}, {"USERS", blanks}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(membersOf("it\\'s a <b>").empty());
}

}  // namespace
}  // namespace vantry::testing
