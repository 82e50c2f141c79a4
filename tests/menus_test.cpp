// The start page, the menus and the forced log-out.
#include "tests/cgi_harness.h"
#include "tests/page_texts.h"

namespace vantry::testing {
namespace {

class MenusTest : public CgiTest {};

const std::string kWelcome =
    "<CENTER><H1><I>Authentication Management</H1></I>\n"
    "<P><BR></CENTER><BLOCKQUOTE>\n"
    "Welcome to the Quillon authentication management interface.  Through this interface you "
    "can create, edit, and delete users, groups and secure areas. Access is check at every step "
    "of the process and you will only be able to access the functions that you have been granted "
    "access to.</BLOCKQUOTE><P><BR><BR>";

TEST_F(MenusTest, StartPageListsTheUsersNamespacesInByteOrder) {
  sql("insert into perms (namespace,uname,level) values ('beta','admin',0)");
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',1)");
  sql("insert into perms (namespace,uname,level) values ('Zeta','admin',1)");
  sql("insert into perms (namespace,uname,level) values ('hidden','someone',1)");
  CgiResponse r = get("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kPageHeader + kWelcome +
                          "<CENTER><H2>Please select a namespace</H2>\n"
                          "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MENU>\n"
                          "<SELECT NAME=NS>\n"
                          "<OPTION VALUE=\"SuperUser\">SuperUser\n"
                          "<OPTION VALUE=\"Zeta\">Zeta\n"
                          "<OPTION VALUE=\"alpha\">alpha\n"
                          "<OPTION VALUE=\"beta\">beta\n"
                          "</SELECT>\n"
                          "<P><INPUT TYPE=SUBMIT VALUE=Enter></FORM>\n" +
                          kPageFooter);
}

TEST_F(MenusTest, SuperUserMenu) {
  const std::string expected =
      kPageHeader +
      "<CENTER><H1><I>Super User Management</H1></I>\n"
      "</CENTER><P><BR>\n"
      "<CENTER><TABLE><TR><TD><FONT SIZE=+1>\n"
      "<IMG ALIGN=middle SRC=/Quarvex/graphics/area.gif>"
      "<A HREF=/cgi-bin/vantry/NM?NS=SuperUser>Namespace Management</A><BR CLEAR=ALL>\n"
      "<HR>\n"
      "<IMG ALIGN=middle SRC=/Quarvex/graphics/user.gif>"
      "<A HREF=/cgi-bin/vantry/UM?NS=SuperUser>User Management</A>\n"
      "<BR CLEAR=ALL>\n"
      "<IMG ALIGN=middle SRC=/Quarvex/graphics/priv.gif>"
      "<A HREF=/cgi-bin/vantry/PM?NS=SuperUser>Privilege Management</A>\n"
      "<BR CLEAR=ALL><BR><BR>\n"
      "<IMG ALIGN=middle SRC=/Quarvex/graphics/logout.gif>"
      "<A HREF=/cgi-bin/vantry/LO>Forced Log Out</A><br>"
      "</TD></TR></TABLE></CENTER><p><br>\n" +
      kPageFooter;
  for (const char* query : {"", "NS=SuperUser"}) {
    CgiResponse r = get("/MENU", query);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, expected) << query;
  }
}

std::string namespaceMenuBody(const std::string& user, const std::string& ns) {
  auto link = [&](const std::string& word) {
    return "<A HREF=/cgi-bin/vantry/" + word + "?NS=" + ns + ">";
  };
  return "<CENTER><H1><I>Authentication Management</H1></I>\n"
         "</CENTER><P><BR>\n" +
         contextTable(user, ns) +
         "<CENTER><TABLE><TR><TD><FONT SIZE=+1>\n"
         "<IMG ALIGN=middle SRC=/Quarvex/graphics/area.gif>" +
         link("AM") +
         "Area Management</A>\n"
         "<BR CLEAR=ALL>\n"
         "<HR>\n"
         "<IMG ALIGN=middle SRC=/Quarvex/graphics/group.gif>" +
         link("GM") +
         "Group Management</A><BR CLEAR=ALL>\n"
         "<IMG ALIGN=middle SRC=/Quarvex/graphics/group.gif>" +
         link("MM") +
         "Group Member Management</A><BR CLEAR=ALL>\n"
         "<HR>\n"
         "<IMG ALIGN=middle SRC=/Quarvex/graphics/user.gif>" +
         link("UM") +
         "User Management</A>\n"
         "<BR CLEAR=ALL>\n"
         "<IMG ALIGN=middle SRC=/Quarvex/graphics/logout.gif>"
         "<A HREF=/cgi-bin/vantry/LO>Forced Log Out</A><br>"
         "</TD></TR></TABLE></CENTER><p><br>\n" +
         kPageFooter;
}

TEST_F(MenusTest, NamespaceMenu) {
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',0)");
  CgiResponse r = post("/MENU", "NS=alpha");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, kPageHeader + namespaceMenuBody("admin", "alpha"));
}

TEST_F(MenusTest, NamespaceWithSpecialCharactersTravelsThroughLinksAndForms) {
  const std::string ns = "O'Brien & <Co> x";
  sql("insert into perms (namespace,uname,level) values ('O\\'Brien & <Co> x','admin',0)");

  CgiResponse start = get("");
  EXPECT_NE(start.body().find("<OPTION VALUE=\"O'Brien &amp; &lt;Co&gt; x\">"
                              "O'Brien &amp; &lt;Co&gt; x\n"),
            std::string::npos);

  // The browser sends the chosen option back encoded.
  CgiResponse menu = post("/MENU", "NS=O%27Brien+%26+%3CCo%3E+x");
  EXPECT_EQ(menu.status, 0) << menu.output;
  EXPECT_NE(menu.body().find(contextTable("admin", "O'Brien &amp; &lt;Co&gt; x")),
            std::string::npos);
  const std::string link = "<A HREF=\"/cgi-bin/vantry/UM?NS=O%27Brien %26 %3CCo%3E x\">";
  EXPECT_NE(menu.body().find(link), std::string::npos) << menu.body();

  // Following the link (the browser turns the blanks into %20) gives the namespace back.
  CgiResponse again = get("/MENU", "NS=O%27Brien%20%26%20%3CCo%3E%20x");
  EXPECT_EQ(again.output, menu.output);
}

TEST_F(MenusTest, ForcedLogOut) {
  const std::string explanation =
      kPageHeader +
      "<CENTER><H1><I>Forced Log Out</H1></I>\n"
      "</CENTER><P><BR><BR><BR>\n"
      "<BLOCKQUOTE>\n"
      "Due to browsers such as Netscape \"remembering\" your password for a WWW site, the only "
      "way you can ensure that you have \"logged out\" of Vantry is to follow the link below and "
      "enter an invalid username or password.  You can then be sure that even if someone else "
      "uses your machine, they still can not access Vantry as you.<p>To force a logout, just "
      "follow the link below.  If you are prompted to retry authorisation, just hit OK and "
      "enter an invalid username or password.   When you are informed it is invalid, just hit "
      "Cancel. <p><br><br>\n"
      "</BLOCKQUOTE><CENTER>\n"
      "<FONT SIZE=+1><A HREF=/cgi-bin/vantry/LO/LO>Log Out</A>\n" +
      kPageFooter;
  const Env wrongCredentials = {{"HTTP_AUTHORIZATION", "Basic bm9ib2R5Om5vdGhpbmc="}};
  CgiResponse r = get("/LO", "", wrongCredentials);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, explanation);

  for (const char* pathInfo : {"/LO/LO", "/LO/anything"}) {
    r = get(pathInfo, "", wrongCredentials);
    EXPECT_EQ(r.status, 0) << pathInfo;
    EXPECT_EQ(r.output, accessDeniedText("", false)) << pathInfo;
  }
}

}  // namespace
}  // namespace vantry::testing
