/*
 * Writes the HTML menu pages of the management interface straight to the request's output stream.
 * Apart from the logout page, each page calls checkAuth first, then prints the header, its body
 * and the footer. The start page lists the user's namespaces in a form that posts the choice as NS
 * to MENU. mainMenu then picks between two menus by comparing the current namespace with
 * kSuperUser, and the module links of both menus carry that namespace on in their query string.
 */
#include "menus/menus.h"

#include "access/auth.h"
#include "access/query.h"
#include "client/names.h"
#include "frame/pieces.h"
#include "web/framing.h"

namespace vantry {
namespace {

// A link to a module page of the current namespace.
std::string moduleLink(const ManagementRequest& rq, std::string_view word) {
  // The namespace goes in as currentNamespaceUrl holds it, with no encoding done here. The word AM
  // and a currentNamespaceUrl of shop give /cgi-bin/vantry/AM?NS=shop. Callers pass the whole
  // result through attr, because they write it as an HREF value without quotes of their own.
  return "/cgi-bin/vantry/" + std::string(word) + "?NS=" + rq.currentNamespaceUrl;
}

void writeWelcome(ManagementRequest& rq) {
  rq.out << "<CENTER><H1><I>Authentication Management</H1></I>\n"
         << "<P><BR></CENTER><BLOCKQUOTE>\n"
         << "Welcome to the Quillon authentication management "
         << "interface.  Through this interface you can create, "
         << "edit, and delete users, groups and secure areas. "
         << "Access is check at every step of the process and you "
         << "will only be able to access the functions that you "
         << "have been granted access to.</BLOCKQUOTE><P><BR><BR>";
}

}  // namespace

// Lists the namespaces in which perms has a row for the current user, so one where the user has no
// row is not offered.
void startPage(ManagementRequest& rq) {
  checkAuth(rq, PRIV_ANY);
  printHeader(rq);
  writeWelcome(rq);
  std::unique_ptr<KelvoResult> namespaces = selectQuery(
      rq, "select namespace from perms where uname='%s' order by namespace", {rq.currentUser});
  // With no rows the form would hold an empty list, so the page offers the link to NM instead.
  if (kelvoNumRows(*namespaces) == 0) {
    rq.out << "<CENTER><H2>\n"
           << "No Namespaces Defined!<BR><BR></H2>\n"
           << "<A HREF=/cgi-bin/vantry/NM>"
           << "Please create a namespace</A>\n";
    printFooter(rq);
    // The footer is already written, so this path relies on finish ending the request; going on
    // would add the form and a second footer.
    finish(0);
  }
  rq.out << "<CENTER><H2>Please select a namespace</H2>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MENU>\n"
         << "<SELECT NAME=NS>\n";
  while (KelvoRow row = kelvoFetchRow(*namespaces)) {
    // The name is written twice, for two contexts: inside the double quotes of VALUE, which is
    // what the form posts, and as the visible text of the option.
    rq.out << "<OPTION VALUE=\"" << quotedAttr(row->at(0)) << "\">" << html(row->at(0)) << "\n";
  }
  rq.out << "</SELECT>\n"
         << "<P><INPUT TYPE=SUBMIT VALUE=Enter></FORM>\n";
  printFooter(rq);
}

void superUserMenu(ManagementRequest& rq) {
  checkAuth(rq, PRIV_ANY);
  printHeader(rq);
  rq.out << "<CENTER><H1><I>Super User Management</H1></I>\n"
         << "</CENTER><P><BR>\n"
         << "<CENTER><TABLE><TR><TD><FONT SIZE=+1>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/area.gif>"
         << "<A HREF=" << attr(moduleLink(rq, "NM")) << ">Namespace Management</A>"
         << "<BR CLEAR=ALL>\n"
         << "<HR>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/user.gif>"
         << "<A HREF=" << attr(moduleLink(rq, "UM")) << ">User Management</A>\n"
         << "<BR CLEAR=ALL>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/priv.gif>"
         << "<A HREF=" << attr(moduleLink(rq, "PM")) << ">"
         << "Privilege Management</A>\n"
         << "<BR CLEAR=ALL><BR><BR>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/logout.gif>"
         << "<A HREF=/cgi-bin/vantry/LO>Forced Log Out</A><br>"
         << "</TD></TR></TABLE></CENTER><p><br>\n";
  printFooter(rq);
}

namespace {

// The namespace menu after its header.
void writeNamespaceMenu(ManagementRequest& rq) {
  // Expects printHeader to have run and prints the footer itself, so a caller can put output
  // before this menu but nothing after it.
  rq.out << "<CENTER><H1><I>Authentication Management</H1></I>\n"
         << "</CENTER><P><BR>\n";
  printContextTable(rq);
  rq.out << "<CENTER><TABLE><TR><TD><FONT SIZE=+1>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/area.gif>"
         << "<A HREF=" << attr(moduleLink(rq, "AM")) << ">Area Management</A>\n"
         << "<BR CLEAR=ALL>\n"
         << "<HR>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/group.gif>"
         << "<A HREF=" << attr(moduleLink(rq, "GM")) << ">Group Management</A>"
         << "<BR CLEAR=ALL>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/group.gif>"
         << "<A HREF=" << attr(moduleLink(rq, "MM")) << ">"
         << "Group Member Management</A>"
         << "<BR CLEAR=ALL>\n"
         << "<HR>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/user.gif>"
         << "<A HREF=" << attr(moduleLink(rq, "UM")) << ">User Management</A>\n"
         << "<BR CLEAR=ALL>\n"
         << "<IMG ALIGN=middle SRC=/Quarvex/graphics/logout.gif>"
         << "<A HREF=/cgi-bin/vantry/LO>Forced Log Out</A><br>"
         << "</TD></TR></TABLE></CENTER><p><br>\n";
  printFooter(rq);
}

}  // namespace

void namespaceMenu(ManagementRequest& rq) {
  checkAuth(rq, PRIV_ANY);
  printHeader(rq);
  writeNamespaceMenu(rq);
}

// The credentials are checked before the first byte is written, so that a
// failed sign-in answers with its 401 status here as on every other path.
void unknownTargetPage(ManagementRequest& rq, std::string_view data) {
  checkAuth(rq, PRIV_ANY);
  printHeader(rq);
  // The echoed data has to come between header and menu, which is why this page calls
  // writeNamespaceMenu rather than namespaceMenu, whose own header would come too late.
  rq.out << "<PRE>\nDATA = '" << html(data) << "'\n</PRE>";
  writeNamespaceMenu(rq);
}

void mainMenu(ManagementRequest& rq) {
  // Both branches check the credentials and print the header themselves, so nothing may be written
  // before this choice.
  if (rq.currentNamespace == kSuperUser) {
    superUserMenu(rq);
  } else {
    namespaceMenu(rq);
  }
}

// Serves two steps. The plain LO address shows the explanation without a checkAuth call here; its
// link leads to LO/LO, whose second path word is meant to fill pathArgs[1] and so reach deny,
// making the browser ask for a name and password again. The deny call stands before printHeader
// because a refusal's status must go out ahead of any page content.
void forcedLogout(ManagementRequest& rq) {
  if (rq.pathArgs[1]) deny(rq, std::nullopt, 0);
  printHeader(rq);
  rq.out << "<CENTER><H1><I>Forced Log Out</H1></I>\n"
         << "</CENTER><P><BR><BR><BR>\n"
         << "<BLOCKQUOTE>\n"
         << "Due to browsers such as Netscape \"remembering\""
         << " your password for a WWW site, the only way you"
         << " can ensure that you have \"logged out\" of"
         << " Vantry is to follow the link below and enter"
         << " an invalid username or password.  You can then"
         << " be sure that even if someone else uses your"
         << " machine, they still can not access Vantry as"
         << " you.<p>"
         << "To force a logout, just follow the link below.  "
         << "If you are prompted to retry authorisation, just"
         << " hit OK and enter an invalid username or password.  "
         << " When you are informed it is invalid, just hit"
         << " Cancel. <p><br><br>\n"
         << "</BLOCKQUOTE><CENTER>\n"
         << "<FONT SIZE=+1><A HREF=/cgi-bin/vantry/LO/LO>Log Out</A>\n";
  printFooter(rq);
  finish(0);
}

}  // namespace vantry
