// Group member management through the CGI: the pages and actions of a group
// administrator, the refusal of groups he does not administer, and what the
// actions leave in the database.
#include <string>
#include <vector>

#include "access/auth.h"
#include "tests/groups_fixture.h"

namespace vantry::testing {
namespace {

const std::string kRefused = "You do not administer this group!";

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
      {"ADD", "", kPageHeader + errorBlock(kRefused), 1},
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

TEST_F(MembersTest, GroupsTheUserDoesNotAdministerAreRefusedEverywhere) {
  const struct {
    std::string path;
    Fields fields;
  } cases[] = {
      {"/MM", {{"ACTION", "VIEW"}, {"group_name", "other"}}},
      {"/MM", {{"ACTION", "ADD"}, {"group_name", "other"}}},
      {"/MM", {{"ACTION", "DELETE"}, {"group_name", "other"}}},
      {"/MM", {{"ACTION", "whatever"}, {"group_name", "other"}}},
      {"/MM", {{"group_name", "other"}}},
      // Administered in another namespace, or under another case.
      {"/MM", {{"ACTION", "VIEW"}, {"group_name", "remote"}}},
      {"/MM", {{"ACTION", "VIEW"}, {"group_name", "Staff"}}},
      {"/MM", {{"ACTION", "VIEW"}, {"group_name", ""}}},
      {"/MM/AM", {{"GROUP", "other"}, {"USERS", "bea"}}},
      {"/MM/DM", {{"GROUP", "other"}, {"USERS", "amy"}}},
      {"/MM/AM", {{"GROUP", "remote"}, {"USERS", "bea"}}},
      {"/MM/AM", {{"GROUP", "other"}}},
      {"/MM/AM", {{"GROUP", ""}, {"USERS", "bea"}}},
      // The group of the form is not the one the request names elsewhere.
      {"/MM/DM", {{"GROUP", "staff"}, {"USERS", "amy"}, {"group_name", "other"}}},
      {"/MM/XX", {{"GROUP", "other"}, {"ACTION", "DELETE"}, {"group_name", "staff"}}},
  };
  std::vector<StoredRow> before = snapshot();
  for (const auto& c : cases) {
    Fields fields = c.fields;
    fields.emplace_back("NS", "alpha");
    CgiResponse r = post(c.path, formBody(fields), as("ada"));
    EXPECT_EQ(r.status, 1) << c.path << " " << formBody(fields);
    EXPECT_EQ(r.output, kPageHeader + errorBlock(kRefused)) << c.path << " " << formBody(fields);
  }
  EXPECT_EQ(snapshot(), before);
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
  CgiResponse r =
      act("AM", {{"GROUP", "ops"}, {"USERS", "cal"}, {"USERS", ""}, {"USERS", "nobody"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            actionSuccess("Add Group Members", "New group members added<p><br><br><br>\n"));
  EXPECT_EQ(membersOf("ops"), (std::vector<StoredRow>{{"cal"}, {"nobody"}}));

  // An old form sent again adds a second row; one removal takes both.
  r = act("AM", {{"GROUP", "ops"}, {"USERS", "cal"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(membersOf("ops"), (std::vector<StoredRow>{{"cal"}, {"cal"}, {"nobody"}}));
  r = page({{"ACTION", "VIEW"}, {"group_name", "ops"}});
  EXPECT_NE(r.output.find("<TD>cal<TD><TD>Cal &lt;C&gt;<TR>\n<TD>cal<TD><TD>Cal &lt;C&gt;<TR>\n"),
            std::string::npos);

  for (const char* removed : {"cal", "cal", "amy"}) {
    r = act("DM", {{"GROUP", "ops"}, {"USERS", removed}});
    EXPECT_EQ(r.status, 0) << removed;
    EXPECT_EQ(r.output,
              actionSuccess("Delete Group Members", "Group members delete<p><br><br><br>\n"));
    EXPECT_EQ(membersOf("ops"), (std::vector<StoredRow>{{"nobody"}})) << removed;
  }
  EXPECT_EQ(membersOf("staff"), (std::vector<StoredRow>{{"amy"}, {"bea"}, {"cal"}, {"ghost"}}));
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
