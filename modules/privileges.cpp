// Privilege management: the privilege bits that each management user holds
// over each namespace, chosen user by user and namespace by namespace.
#include <optional>
#include <string>
#include <string_view>

#include "access/auth.h"
#include "access/query.h"
#include "access/rights.h"
#include "client/names.h"
#include "frame/module.h"
#include "frame/pieces.h"
#include "modules/modules.h"
#include "web/framing.h"

namespace vantry {
namespace {

// The user chosen in the list page's selection box.
std::string_view chosenUser(ManagementRequest& rq) {
  // Only an absent field is refused here. Whether the user exists is left to the callers, which
  // both look the name up next and stop with "Unknown user!" when no row is found.
  std::optional<std::string_view> uname = field(rq, "uname");
  if (!uname) fail(rq, "Missing username");
  return *uname;
}

// The bits the pages show, in their order, with the edit form's label and
// checkbox and the view's short name.
struct Privilege {
  Fixed label;
  // The name of the form field: editPrivileges writes it and tickedLevel looks for it in the post.
  Fixed checkbox;
  Fixed shortName;
  // Tested with & against a stored level and joined with | into a new one.
  int bit;
};

// The view, the edit form and tickedLevel all loop over this table, so a new row reaches all
// three. An update stores only bits listed here: a bit without a row would be lost from the level
// on the next submit.
constexpr Privilege kPrivileges[] = {
    {"User Management", "USER_P", "User", PRIV_USER},
    {"Area Management", "AREA_P", "Area", PRIV_AREA},
    {"Group Management", "GROUP_P", "Group", PRIV_GROUP},
    {"Group Member Management", "MEM_P", "Group Member", PRIV_MEMBER},
    {"Privilege Management", "PRIV_P", "Privilege", PRIV_PRIV},
    {"Namespace Management", "NAME_P", "Namespace", PRIV_NAMESPACE},
};

// --- User list -----------------------------------------------------------------

constexpr Choice kChoices[] = {{"edit", "EDIT"}, {"view", "VIEW"}};

void listPage(ManagementRequest& rq) {
  writeTitle(rq, "Privilege Management");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/PM>";
  writeNamespaceField(rq);
  rq.out << "<SELECT SIZE=10 NAME=uname>\n";
  // Management users are the users of SuperUser, whatever namespaces they administer.
  std::unique_ptr<KelvoResult> users =
      selectQuery(rq, "select uname from users where namespace='%s' order by uname", {kSuperUser});
  while (KelvoRow row = kelvoFetchRow(*users)) writeOption(rq, row->at(0));
  endListPage(rq, kChoices);
}

// --- Privilege view ------------------------------------------------------------

// The full name of `uname`: that of the management user when there is one,
// else that of the first namespace (by name) holding a user of that name.
std::string fullNameInAnyNamespace(ManagementRequest& rq, std::string_view uname) {
  std::unique_ptr<KelvoResult> users = selectQuery(
      rq, "select namespace, full_name from users where uname='%s' order by namespace", {uname});
  std::optional<std::string> fullName;
  while (KelvoRow row = kelvoFetchRow(*users)) {
    // The first row sets the name and later only a SuperUser row replaces it. With rows for A,
    // SuperUser and Z, A's name is taken first, SuperUser's replaces it and Z's is passed over.
    if (!fullName || row->at(0) == kSuperUser) fullName = row->at(1);
  }
  if (!fullName) fail(rq, "Unknown user!");
  return *fullName;
}

Fixed yesOrNo(bool yes) {
  return yes ? Fixed("Yes") : Fixed("No");
}

// Writes one block per namespace: a row for each privilege, the namespace shown in the first row
// only, then a rule across the three columns. A level of 0 gives "No" in every row.
void writeLevelRows(ManagementRequest& rq, std::string_view ns, int level) {
  bool first = true;
  for (const Privilege& privilege : kPrivileges) {
    rq.out << "<TR><TD>";
    if (first) rq.out << html(ns);
    first = false;
    rq.out << "</TD><TD>" << privilege.shortName << "</TD>"
           << "<TD>" << yesOrNo((level & privilege.bit) != 0) << "</TD></TR>\n";
  }
  rq.out << "<TR><TD COLSPAN=3><HR></TD></TR>\n";
}

void viewPage(ManagementRequest& rq) {
  writeTitle(rq, "View Privileged User");
  rq.out << "</CENTER><P><BR><BR><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n";
  std::string_view uname = chosenUser(rq);
  std::string fullName = fullNameInAnyNamespace(rq, uname);
  rq.out << "<TABLE BORDER>\n"
         << "<TH ALIGN=LEFT>Username<TD>" << html(uname) << "<TR>\n"
         << "<TH ALIGN=LEFT>Full Name<TD>" << html(fullName) << "<TR>\n"
         << "</TABLE><P>\n";

  // Not limited to the current namespace: the page shows each perms row of the user. Without rows,
  // only the table's heading appears.
  std::unique_ptr<KelvoResult> perms = selectQuery(
      rq, "select namespace, level from perms where uname='%s' order by namespace", {uname});
  rq.out << "<TABLE>\n"
         << "<TR><TH>Namespace</TH><TH>Privilege</TH>"
         << "<TH>Access</TH></TR>\n";
  while (KelvoRow row = kelvoFetchRow(*perms)) writeLevelRows(rq, row->at(0), row->number(1));
  rq.out << "</TABLE>\n";
  printFooter(rq);
}

// --- Namespace choice ----------------------------------------------------------

void requireManagementUser(ManagementRequest& rq, std::string_view uname) {
  // The lookup uses the current namespace, so it finds a management user when that namespace is
  // SuperUser.
  std::unique_ptr<KelvoResult> users =
      selectQuery(rq, "select full_name from users where uname='%s' and namespace='%s'",
                  {uname, rq.currentNamespace});
  if (!kelvoFetchRow(*users)) fail(rq, "Unknown user!");
}

void namespaceChoicePage(ManagementRequest& rq) {
  std::string_view uname = chosenUser(rq);
  requireManagementUser(rq, uname);
  std::unique_ptr<KelvoResult> perms =
      selectQuery(rq, "select namespace from perms where uname='%s' order by namespace", {uname});
  // Tested before the form is opened, since a user without perms rows has no namespace to offer.
  if (kelvoNumRows(*perms) == 0) {
    rq.out << "<H3><CENTER><P><BR>\n"
           << "This user is not an admin for any namespace!"
           << "</H3>\n";
    printFooter(rq);
    // The request has to end here: going on would write a form with an empty selection after the
    // footer.
    finish(0);
  }

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/PM/EP>";
  writeTitle(rq, "Edit Privileges");
  // NS carries the current namespace along, while SPACE is the namespace whose privileges are to
  // be edited. If none is selected, the browser sends no SPACE and the action stops with "Missing
  // data!".
  rq.out << "<P><H3>Select a namespace</H3>\n"
         << "<FONT SIZE=+1><P><BR>\n"
         << "<INPUT TYPE=HIDDEN NAME=NS VALUE=\"" << quotedAttr(rq.currentNamespace) << "\">"
         << "<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"" << quotedAttr(uname) << "\">"
         << "<SELECT SIZE=8 NAME=SPACE>\n";
  while (KelvoRow row = kelvoFetchRow(*perms)) {
    rq.out << "<OPTION VALUE=\"" << quotedAttr(row->at(0)) << "\">" << html(row->at(0)) << "\n";
  }
  rq.out << "</SELECT>\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Select>"
         << "</FORM><p>\n";
  printFooter(rq);
}

// --- Actions -------------------------------------------------------------------

// The management user and the namespace that an action works on.
struct Grant {
  std::string_view uname;
  // The namespace whose perms row is read or changed, which need not be rq.currentNamespace.
  std::string_view space;
};

// Shared by both actions, so the choice form and the edit form must post the same two field names.
// It also writes the page opening, so it comes before an action's other output.
Grant writeOpeningAndReadGrant(ManagementRequest& rq) {
  writeActionOpening(rq, "Edit Privilege");
  std::optional<std::string_view> uname = field(rq, "UNAME");
  std::optional<std::string_view> space = field(rq, "SPACE");
  if (!uname || !space) fail(rq, "Missing data!");
  return {*uname, *space};
}

// An empty result means there is no perms row, as distinct from 0, a row without privileges.
std::optional<int> storedLevel(ManagementRequest& rq, const Grant& grant) {
  std::unique_ptr<KelvoResult> perms =
      selectQuery(rq, "select level from perms where namespace='%s' and uname='%s'",
                  {grant.space, grant.uname});
  KelvoRow row = kelvoFetchRow(*perms);
  if (!row) return std::nullopt;
  return row->number(0);
}

// Shows the edit form; changes nothing.
void editPrivileges(Action& a) {
  ManagementRequest& rq = a.rq;
  Grant grant = writeOpeningAndReadGrant(rq);
  // A missing row is shown like level 0, with every box unticked.
  int level = storedLevel(rq, grant).value_or(0);

  rq.out << "<P><BR>Edit privileges for user '" << html(grant.uname) << "' in '"
         << html(grant.space) << "'<P><BR>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/PM/UP>";
  writeNamespaceField(rq);
  // Hands the user and namespace on to the UP action, which has no other source for them.
  rq.out << "<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"" << quotedAttr(grant.uname) << "\">\n"
         << "<INPUT TYPE=HIDDEN NAME=SPACE VALUE=\"" << quotedAttr(grant.space) << "\">\n"
         << "<TABLE BORDER>\n";
  for (const Privilege& privilege : kPrivileges) {
    rq.out << "<TR><TD>" << privilege.label << "</TD>\n"
           << "<TD><INPUT TYPE=CHECKBOX NAME=" << privilege.checkbox << " "
           << ((level & privilege.bit) != 0 ? Fixed("CHECKED") : Fixed("")) << "></TD></TR>\n";
  }
  rq.out << "</TABLE>\n"
         << "<P><INPUT TYPE=SUBMIT VALUE=Submit></FORM>\n";
  printFooter(rq);
}

// Browsers send a checkbox only when it is ticked, so the field's presence counts and its value is
// ignored. USER_P and GROUP_P alone give PRIV_USER | PRIV_GROUP; no box at all gives 0.
int tickedLevel(const ManagementRequest& rq) {
  int level = 0;
  for (const Privilege& privilege : kPrivileges) {
    if (field(rq, privilege.checkbox.view())) level |= privilege.bit;
  }
  return level;
}

void updatePrivileges(Action& a) {
  ManagementRequest& rq = a.rq;
  Grant grant = writeOpeningAndReadGrant(rq);
  // This replaces the stored level whole, so an unticked box takes its privilege away.
  int level = tickedLevel(rq);
  refuseChangeOfStronger(rq, grant.uname);
  // Receives the complete new level, not just the newly ticked bits. Both refusals stand before
  // the update, so a refused change is never written.
  refuseGrantBeyondOwn(rq, grant.space, level);
  // Without a row (removed since the form was shown) the update changes
  // nothing: privileges exist only over namespaces the user administers.
  runQuery(rq, "update perms set level=%d where namespace='%s' and uname='%s'",
           {level, grant.space, grant.uname});
  // Comes after the update, as it does after the perms changes in editNamespace, so that the new
  // level is already in place when it runs.
  refuseLockOut(rq);

  a.succeed() << "<H2>User updated</H2><P><BR>\n"
              << "<A HREF=/cgi-bin/vantry>Return to menu</A>";
}

// The names are the values that kChoices offers on the list page.
constexpr PageRow kPrivilegePages[] = {
    {"VIEW", viewPage, 1},
    {"EDIT", namespaceChoicePage, 1},
};

// Each name ends the path that a form posts to: EP from the namespace choice, UP from the edit
// form. The braces name the posted fields, and only UP, which stores a level, sets .level.
constexpr ActionRow kPrivilegeActions[] = {
    {"EP", editPrivileges, {.user = "UNAME", .target = "SPACE"}},
    {"UP", updatePrivileges, {.user = "UNAME", .target = "SPACE", .level = true}},
};

constexpr Module kPrivilegeModule{
    .privilege = PRIV_PRIV,
    .superUserOnly = true,
    .listPage = {"", listPage, 1},
    .pages = kPrivilegePages,
    .actions = kPrivilegeActions,
};

}  // namespace

void privilegeModule(ManagementRequest& rq) {
  runModule(rq, kPrivilegeModule);
}

}  // namespace vantry
