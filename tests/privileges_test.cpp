// Privilege management through the CGI: choosing a management user and a
// namespace, and the level that the edit form stores.
#include <string>
#include <vector>

#include "tests/cgi_harness.h"
#include "tests/form_body.h"
#include "tests/page_texts.h"

namespace vantry::testing {
namespace {

const std::string& kHeader = kPageHeader;
const std::string& kFooter = kPageFooter;

const std::string kActionOpening =
    "<CENTER><H1><I>Edit Privilege</H1></I>\n"
    "</CENTER><P><BR>\n"
    "<FONT SIZE=+1><CENTER>\n"
    "<p>\n";

const std::string kUpdated =
    "<H2>User updated</H2><P><BR>\n"
    "<A HREF=/cgi-bin/vantry>Return to menu</A>";

class PrivilegesTest : public CgiTest {
 protected:
  void grant(const std::string& ns, const std::string& uname, int level) {
    sql("insert into perms (namespace,uname,level) values (" + literal(ns) + "," + literal(uname) +
        "," + std::to_string(level) + ")");
  }

  std::vector<StoredRow> perms() {
    return rows("select namespace,uname,level from perms order by namespace,uname");
  }
};

// --- User list -----------------------------------------------------------------

TEST_F(PrivilegesTest, ListPageOffersTheManagementUsersInByteOrder) {
  addManager("zed", "pw", {});
  addManager("Bob", "pw", {});
  addManager("o'neil <x>", "pw", {});
  addManager("two  blanks", "pw", {});
  addUser("alpha", "elsewhere", "pw");
  const std::string spacer = "<TD><PRE>   </PRE>\n";
  CgiResponse r = get("/PM", "NS=SuperUser");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kHeader +
                          "<CENTER><H1><I>Privilege Management</H1></I>\n"
                          "</CENTER><P><BR>\n"
                          "<FONT SIZE=+1><CENTER>\n"
                          "<p>\n"
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/PM>"
                          "<INPUT TYPE=HIDDEN NAME=NS VALUE=SuperUser>\n"
                          "<SELECT SIZE=10 NAME=uname>\n"
                          "<OPTION>Bob\n"
                          "<OPTION>admin\n"
                          "<OPTION>o'neil &lt;x&gt;\n"
                          "<OPTION VALUE=\"two  blanks\">two  blanks\n"
                          "<OPTION>zed\n"
                          "</SELECT>\n<p>"
                          "<TABLE>\n"
                          "<TD><IMG SRC=/Quarvex/graphics/edit.gif>\n" +
                          spacer +
                          "<TD><IMG SRC=/Quarvex/graphics/view.gif>\n"
                          "<TR>\n"
                          "<TD ALIGN=CENTER>\n"
                          "<INPUT TYPE=RADIO NAME=ACTION VALUE=EDIT>\n" +
                          spacer +
                          "<TD ALIGN=CENTER>\n"
                          "<INPUT TYPE=RADIO NAME=ACTION VALUE=VIEW>\n"
                          "<TR></TABLE><P>\n"
                          "<INPUT TYPE=SUBMIT VALUE=Execute></FORM>\n"
                          "<BR><A HREF=/cgi-bin/vantry>Return to Main Menu</A>\n"
                          "</CENTER><p>\n" +
                          kFooter);
}

// --- Privilege view ------------------------------------------------------------

// The seven rows of one perms row; `answers` holds Y or N for user, area,
// group, member, privilege and namespace.
std::string levelBlock(const std::string& ns, const std::string& answers) {
  const char* names[] = {"User", "Area", "Group", "Group Member", "Privilege", "Namespace"};
  std::string block;
  for (std::size_t i = 0; i < 6; ++i) {
    block += "<TR><TD>" + (i == 0 ? ns : std::string()) + "</TD><TD>" + names[i] + "</TD><TD>" +
             (answers[i] == 'Y' ? "Yes" : "No") + "</TD></TR>\n";
  }
  return block + "<TR><TD COLSPAN=3><HR></TD></TR>\n";
}

std::string viewPage(const std::string& uname, const std::string& fullName,
                     const std::string& blocks) {
  return kHeader +
         "<CENTER><H1><I>View Privileged User</H1></I>\n"
         "</CENTER><P><BR><BR><BR>\n"
         "<FONT SIZE=+1><CENTER>\n"
         "<TABLE BORDER>\n"
         "<TH ALIGN=LEFT>Username<TD>" +
         uname + "<TR>\n<TH ALIGN=LEFT>Full Name<TD>" + fullName +
         "<TR>\n"
         "</TABLE><P>\n"
         "<TABLE>\n"
         "<TR><TH>Namespace</TH><TH>Privilege</TH><TH>Access</TH></TR>\n" +
         blocks + "</TABLE>\n" + kFooter;
}

TEST_F(PrivilegesTest, ViewListsEveryNamespaceOfTheUserByName) {
  addManager("mgr", "pw", {});
  // Stored out of order; the page shows them by namespace.
  grant("beta", "mgr", 0x3f);
  grant("a&b <c>", "mgr", 0x2a);
  grant("SuperUser", "mgr", 0x15);
  grant("Alpha", "mgr", 0);
  grant("beta", "admin", 0x01);
  // A user of the same name elsewhere does not lend the manager his name.
  addUser("Alpha", "mgr", "pw", "Someone Else");
  addUser("beta", "ghost", "pw", "Ghost <of> beta");

  const struct {
    std::string uname, output;
  } cases[] = {
      {"mgr",
       viewPage("mgr", "Manager mgr",
                levelBlock("Alpha", "NNNNNN") + levelBlock("SuperUser", "YNYNYN") +
                    levelBlock("a&amp;b &lt;c&gt;", "NYNYNY") + levelBlock("beta", "YYYYYY"))},
      // Any namespace's user can be viewed; without perms rows only the heading.
      {"ghost", viewPage("ghost", "Ghost &lt;of&gt; beta", "")},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/PM", formBody({{"ACTION", "VIEW"}, {"uname", c.uname}}));
    EXPECT_EQ(r.status, 1) << c.uname;
    EXPECT_EQ(r.output, c.output) << c.uname;
  }
}

// --- Namespace choice ----------------------------------------------------------

TEST_F(PrivilegesTest, NamespaceChoiceOffersTheUsersNamespacesByName) {
  addManager("mgr", "pw", {});
  grant("beta", "mgr", 1);
  grant("it's a <b>", "mgr", 0);
  grant("Alpha", "mgr", 0);
  CgiResponse r = post("/PM", formBody({{"ACTION", "EDIT"}, {"uname", "mgr"}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kHeader +
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/PM/EP>"
                          "<CENTER><H1><I>Edit Privileges</H1></I>\n"
                          "<P><H3>Select a namespace</H3>\n"
                          "<FONT SIZE=+1><P><BR>\n"
                          "<INPUT TYPE=HIDDEN NAME=NS VALUE=\"SuperUser\">"
                          "<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"mgr\">"
                          "<SELECT SIZE=8 NAME=SPACE>\n"
                          "<OPTION VALUE=\"Alpha\">Alpha\n"
                          "<OPTION VALUE=\"beta\">beta\n"
                          "<OPTION VALUE=\"it's a &lt;b&gt;\">it's a &lt;b&gt;\n"
                          "</SELECT>\n"
                          "<p><INPUT TYPE=SUBMIT VALUE=Select>"
                          "</FORM><p>\n" +
                          kFooter);
}

TEST_F(PrivilegesTest, PageMessages) {
  addManager("idle", "pw", {});
  addUser("alpha", "outsider", "pw");
  const std::string viewOpening = kHeader +
                                  "<CENTER><H1><I>View Privileged User</H1></I>\n"
                                  "</CENTER><P><BR><BR><BR>\n"
                                  "<FONT SIZE=+1><CENTER>\n";
  const struct {
    Fields fields;
    int status;
    std::string output;
  } cases[] = {
      {{{"ACTION", "VIEW"}}, 1, viewOpening + errorBlock("Missing username")},
      {{{"ACTION", "VIEW"}, {"uname", "nobody"}}, 1, viewOpening + errorBlock("Unknown user!")},
      {{{"ACTION", "EDIT"}}, 1, kHeader + errorBlock("Missing username")},
      // The namespace choice is for management users only.
      {{{"ACTION", "EDIT"}, {"uname", "outsider"}}, 1, kHeader + errorBlock("Unknown user!")},
      {{{"ACTION", "EDIT"}, {"uname", "idle"}},
       0,
       kHeader + "<H3><CENTER><P><BR>\nThis user is not an admin for any namespace!</H3>\n" +
           kFooter},
      {{{"ACTION", "view"}, {"uname", "admin"}}, 0, kHeader},
  };
  for (const auto& c : cases) {
    CgiResponse r = post("/PM", formBody(c.fields));
    EXPECT_EQ(r.status, c.status) << formBody(c.fields);
    EXPECT_EQ(r.output, c.output) << formBody(c.fields);
  }
}

// --- EP and UP -----------------------------------------------------------------

// The edit form for a level; `ticked` holds Y or N per box in page order.
std::string editForm(const std::string& uname, const std::string& space,
                     const std::string& ticked) {
  const char* labels[] = {"User Management",      "Area Management",
                          "Group Management",     "Group Member Management",
                          "Privilege Management", "Namespace Management"};
  const char* boxes[] = {"USER_P", "AREA_P", "GROUP_P", "MEM_P", "PRIV_P", "NAME_P"};
  std::string page =
      kHeader + kActionOpening + "<P><BR>Edit privileges for user '" + uname + "' in '" + space +
      "'<P><BR>\n"
      "<FORM METHOD=POST ACTION=/cgi-bin/vantry/PM/UP>"
      "<INPUT TYPE=HIDDEN NAME=NS VALUE=SuperUser>\n"
      "<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"" +
      uname + "\">\n<INPUT TYPE=HIDDEN NAME=SPACE VALUE=\"" + space + "\">\n<TABLE BORDER>\n";
  for (std::size_t i = 0; i < 6; ++i) {
    page += std::string("<TR><TD>") + labels[i] +
            "</TD>\n<TD><INPUT TYPE=CHECKBOX NAME=" + boxes[i] + " " +
            (ticked[i] == 'Y' ? "CHECKED" : "") + "></TD></TR>\n";
  }
  return page + "</TABLE>\n<P><INPUT TYPE=SUBMIT VALUE=Submit></FORM>\n" + kFooter;
}

TEST_F(PrivilegesTest, EditFormShowsTheStoredBitsAndChangesNothing) {
  addManager("mgr", "pw", {{"alpha", 0}, {"beta", 0x3f}, {"gamma", 0x115}});
  const struct {
    std::string space, ticked;
  } cases[] = {
      {"alpha", "NNNNNN"},
      {"beta", "YYYYYY"},
      {"gamma", "YNYNYN"},
      // No row: the form starts empty.
      {"delta", "NNNNNN"},
  };
  std::vector<StoredRow> before = perms();
  for (const auto& c : cases) {
    CgiResponse r = post("/PM/EP", formBody({{"UNAME", "mgr"}, {"SPACE", c.space}}));
    EXPECT_EQ(r.status, 0) << c.space;
    EXPECT_EQ(r.output, editForm("mgr", c.space, c.ticked)) << c.space;
  }
  EXPECT_EQ(perms(), before);
}

TEST_F(PrivilegesTest, UpdateStoresExactlyTheTickedBits) {
  addManager("mgr", "pw", {{"alpha", 0x7f | 0x100}, {"beta", 0x02}});
  const struct {
    Fields boxes;
    std::string level, ticked;
  } cases[] = {
      {{}, "0", "NNNNNN"},
      {{{"USER_P", "on"},
        {"AREA_P", "on"},
        {"GROUP_P", "on"},
        {"MEM_P", "on"},
        {"PRIV_P", "on"},
        {"NAME_P", "on"}},
       "63",
       "YYYYYY"},
      // Any value counts as ticked, an empty one too.
      {{{"USER_P", ""}, {"MEM_P", "off"}, {"NAME_P", "x"}}, "41", "YNNYNY"},
      {{{"AREA_P", "on"}, {"PRIV_P", "on"}, {"OTHER_P", "on"}}, "18", "NYNNYN"},
  };
  for (const auto& c : cases) {
    Fields fields = {{"NS", "SuperUser"}, {"UNAME", "mgr"}, {"SPACE", "alpha"}};
    fields.insert(fields.end(), c.boxes.begin(), c.boxes.end());
    CgiResponse r = post("/PM/UP", formBody(fields));
    EXPECT_EQ(r.status, 0) << formBody(fields);
    // The page ends with the link: no footer.
    EXPECT_EQ(r.output, kHeader + kActionOpening + kUpdated) << formBody(fields);
    EXPECT_EQ(rows("select level from perms where namespace='alpha' and uname='mgr'"),
              std::vector<StoredRow>{{c.level}});
    EXPECT_EQ(post("/PM/EP", formBody({{"UNAME", "mgr"}, {"SPACE", "alpha"}})).output,
              editForm("mgr", "alpha", c.ticked));
  }
  EXPECT_EQ(rows("select level from perms where namespace='beta'"), std::vector<StoredRow>{{"2"}});
}

TEST_F(PrivilegesTest, ActionRefusals) {
  addManager("mgr", "pw", {{"alpha", 5}});
  const struct {
    std::string path;
    Fields fields;
    std::string message;
  } cases[] = {
      {"/PM/EP", {{"SPACE", "alpha"}}, "Missing data!"},
      {"/PM/EP", {{"UNAME", "mgr"}}, "Missing data!"},
      {"/PM/UP", {{"SPACE", "alpha"}, {"USER_P", "on"}}, "Missing data!"},
      {"/PM/UP", {{"UNAME", "mgr"}, {"USER_P", "on"}}, "Missing data!"},
  };
  std::vector<StoredRow> before = perms();
  for (const auto& c : cases) {
    CgiResponse r = post(c.path, formBody(c.fields));
    EXPECT_EQ(r.status, 1) << c.path << " " << formBody(c.fields);
    EXPECT_EQ(r.output, kHeader + kActionOpening + errorBlock(c.message))
        << c.path << " " << formBody(c.fields);
  }
  EXPECT_EQ(perms(), before);

  // A row removed since the form was shown: the update changes nothing, and
  // no row is made for a namespace the user does not administer.
  CgiResponse r = post("/PM/UP", formBody({{"UNAME", "mgr"}, {"SPACE", "beta"}, {"USER_P", "on"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("<H2>User updated</H2>"), std::string::npos);
  EXPECT_EQ(perms(), before);
}

// The namespace and user travel in hidden fields: shown escaped, stored as sent.
TEST_F(PrivilegesTest, OddNamesTravelUnchangedThroughEditAndUpdate) {
  const std::string uname = "o'b \"q\"";
  const std::string space = "it's a <b> & c";
  addManager(uname, "pw", {{space, 0x04}});
  addManager("plain", "pw", {{"it", 0x01}});

  CgiResponse r = post("/PM", formBody({{"ACTION", "EDIT"}, {"uname", uname}}));
  EXPECT_NE(r.body().find("<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"o'b &quot;q&quot;\">"
                          "<SELECT SIZE=8 NAME=SPACE>\n"
                          "<OPTION VALUE=\"it's a &lt;b&gt; &amp; c\">it's a &lt;b&gt; &amp; c\n"),
            std::string::npos)
      << r.body();

  r = post("/PM/EP", formBody({{"UNAME", uname}, {"SPACE", space}}));
  EXPECT_EQ(r.output, editForm("o'b &quot;q&quot;", "it's a &lt;b&gt; &amp; c", "NNYNNN"));

  r = post("/PM/UP", formBody({{"UNAME", uname}, {"SPACE", space}, {"PRIV_P", "on"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(perms(),
            (std::vector<StoredRow>{
                {"SuperUser", "admin", "63"}, {"it", "plain", "1"}, {space, uname, "16"}}));
}

// --- Who may use it ------------------------------------------------------------

TEST_F(PrivilegesTest, ServesTheNamespaceSuperUserOnly) {
  // admin and helper hold the privilege bit in alpha; helper not in SuperUser.
  grant("alpha", kAdmin, 0x3f);
  addManager("helper", "pw", {{"SuperUser", 0x2f}, {"alpha", 0x10}});
  std::vector<StoredRow> before = perms();
  const std::string refusal = accessDeniedText("This function serves the namespace SuperUser only");
  for (const char* who : {kAdmin, "helper"}) {
    Env as = {
        {"HTTP_AUTHORIZATION", basicAuth(who, who == std::string(kAdmin) ? kAdminPassword : "pw")}};
    for (const char* path : {"/PM", "/PM/EP", "/PM/UP"}) {
      CgiResponse r = post(path,
                           formBody({{"NS", "alpha"},
                                     {"ACTION", "VIEW"},
                                     {"uname", "helper"},
                                     {"UNAME", "helper"},
                                     {"SPACE", "alpha"},
                                     {"USER_P", "on"}}),
                           as);
      EXPECT_EQ(r.status, 1) << who << " " << path;
      EXPECT_EQ(r.output, refusal) << who << " " << path;
    }
  }
  // In SuperUser helper lacks the bit.
  CgiResponse r = get("/PM", "", {{"HTTP_AUTHORIZATION", basicAuth("helper", "pw")}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output.rfind("Status: 401 Error\n", 0), 0u);
  EXPECT_EQ(perms(), before);
}

}  // namespace
}  // namespace vantry::testing
