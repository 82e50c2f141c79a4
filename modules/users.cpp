// User management: the users of the current namespace, their pages and the
// actions that add, delete and edit them.
#include <optional>
#include <string>
#include <string_view>

#include "access/auth.h"
#include "access/query.h"
#include "access/rights.h"
#include "client/names.h"
#include "client/passwords.h"
#include "frame/module.h"
#include "frame/pieces.h"
#include "modules/modules.h"
#include "policy/basic_credentials.h"
#include "web/framing.h"

namespace vantry {
namespace {

// The edit page puts this text in the password box and editUser compares the submitted password
// with it, so both sides must use this one constant.
constexpr std::string_view kKeepPassword = "***";

// The user chosen in the list page's selection box.
std::string_view chosenUser(ManagementRequest& rq) {
  // The view goes back to the caller, and the dereference below relies on fail not returning.
  std::optional<std::string_view> uname = field(rq, "uname");
  if (!uname) fail(rq, "Missing username");
  return *uname;
}

// --- List page -----------------------------------------------------------------

constexpr Choice kChoices[] = {
    {"add", "ADD"}, {"delete", "DELETE"}, {"edit", "EDIT"}, {"view", "VIEW"}};

// The form posts the namespace, the selected name and the pressed choice back to UM. The pages
// reached from here read the name through chosenUser.
void listPage(ManagementRequest& rq) {
  writeTitle(rq, "User Management");
  rq.out << "</CENTER><P><BR>\n";
  printContextTable(rq);
  rq.out << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM>\n";
  writeNamespaceField(rq);
  rq.out << "<SELECT SIZE=8 NAME=uname>\n";
  // Rows are written as options while they are read, so the box keeps the query's order and the
  // whole list is not gathered first.
  std::unique_ptr<RowStream> users = streamQuery(
      rq, "select uname from users where namespace='%s' order by uname", {rq.currentNamespace});
  while (const StoredRow* row = users->next()) writeOption(rq, row->at(0));
  endListPage(rq, kChoices);
}

// --- View page -----------------------------------------------------------------

struct PrivilegeRow {
  Fixed label;
  // Mask tested against the level that levelInNamespace returns.
  int bit;
};

// The table order is the order of the rows on the view page. A further privilege needs one more
// row here and no change to viewPage.
constexpr PrivilegeRow kPrivilegeRows[] = {
    {"Namespace Management Access", PRIV_NAMESPACE}, {"User Management Access", PRIV_USER},
    {"Area Management Access", PRIV_AREA},           {"Group Management Access", PRIV_GROUP},
    {"Group Member Management Access", PRIV_MEMBER}, {"Privilege Management Access", PRIV_PRIV},
};

Fixed yesOrNo(bool yes) {
  return yes ? Fixed("Yes") : Fixed("No");
}

// The level is a set of privilege bits held per user and namespace. A user without a perms row
// gets 0, which viewPage shows as "No" in all six privilege rows.
int levelInNamespace(ManagementRequest& rq, std::string_view uname) {
  std::unique_ptr<KelvoResult> perms =
      selectQuery(rq, "select level from perms where uname='%s' and namespace='%s'",
                  {uname, rq.currentNamespace});
  KelvoRow row = kelvoFetchRow(*perms);
  return row ? row->number(0) : 0;
}

// The full name of `uname` in the current namespace; the error page when the
// namespace has no such user.
std::string fullNameOf(ManagementRequest& rq, std::string_view uname, std::string_view format) {
  // The format must take the user name first and the namespace second, and must select the full
  // name as its first column.
  std::unique_ptr<KelvoResult> users = selectQuery(rq, format, {uname, rq.currentNamespace});
  KelvoRow row = kelvoFetchRow(*users);
  if (!row) fail(rq, "Unknown user!");
  return row->at(0);
}

void viewPage(ManagementRequest& rq) {
  writeTitle(rq, "View User");
  rq.out << "</CENTER><P><BR>\n";
  printContextTable(rq);
  rq.out << "<P><BR><FONT SIZE=+1><CENTER>\n";
  std::string_view uname = chosenUser(rq);
  // A missing perms row is no error here. It is fullNameOf, next, that stops the page for an
  // unknown user, before the table is begun.
  int level = levelInNamespace(rq, uname);
  std::string fullName =
      fullNameOf(rq, uname, "select full_name from users where uname='%s' and namespace='%s'");

  rq.out << "<TABLE BORDER>\n"
         << "<TH ALIGN=LEFT>Username<TD>" << html(uname) << "<TR>\n"
         << "<TH ALIGN=LEFT>Full Name<TD>" << html(fullName) << "<TR>\n";
  // The bits are tested one by one, so a level that combines several privileges gives "Yes" in
  // several rows.
  for (const PrivilegeRow& privilege : kPrivilegeRows) {
    rq.out << "<TH ALIGN=LEFT>" << privilege.label << "<TD>"
           << yesOrNo((level & privilege.bit) != 0) << "<TR>\n";
  }
  rq.out << "</TABLE>";
  printFooter(rq);
}

// --- Add, delete and edit forms -----------------------------------------------

struct FormRow {
  Fixed label;
  Fixed input;  // the input box, up to its closing ">"
};

// The NAME values are the field names that addUser reads and that the AU row of kUserActions
// lists, so a change of one has to be made in all three places.
constexpr FormRow kAddRows[] = {
    {"Username", "<INPUT SIZE=30 NAME=UNAME>"},
    {"Full Name", "<INPUT SIZE=30 NAME=FULL_NAME>"},
    {"Password", "<INPUT SIZE=30 TYPE=PASSWORD NAME=PASSWD>"},
};

// Needs no chosen user, unlike the other three pages. The form posts to AU, which kUserActions
// maps to addUser.
void addPage(ManagementRequest& rq) {
  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM/AU>";
  writeNamespaceField(rq);
  writeTitle(rq, "Add User");
  rq.out << "</CENTER><P><BR>\n";
  printContextTable(rq);
  rq.out << "<P><BR><FONT SIZE=+1><CENTER>\n"
         << "<TABLE BORDER>\n";
  for (const FormRow& row : kAddRows) {
    rq.out << "<TH ALIGN=LEFT>" << row.label << "\n"
           << "<TD>" << row.input << "<TR>\n";
  }
  rq.out << "</TABLE>"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>";
  printFooter(rq);
}

// Only asks for confirmation. The chosen name travels on in the hidden UNAME field, and the
// deletion happens in deleteUser once the form is posted to DU.
void deletePage(ManagementRequest& rq) {
  std::string_view uname = chosenUser(rq);
  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM/DU>";
  writeNamespaceField(rq);
  writeTitle(rq, "Delete User");
  rq.out << "<P><BR>\n";
  printContextTable(rq);
  // The name is written twice with different escaping: html for the visible text, quotedAttr
  // inside the quoted attribute value.
  rq.out << "<FONT SIZE=+1><P><BR>\n"
         << "Are you sure you want to delete '" << html(uname) << "'?\n"
         << "<INPUT TYPE=HIDDEN NAME=UNAME VALUE=\"" << quotedAttr(uname) << "\">\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Yes>\n"
         << "</FORM><p>\n";
  printFooter(rq);
}

// The edit form carries no password and no hash: "***" in the password box
// asks the EU action to keep the stored one.
void editPage(ManagementRequest& rq) {
  std::string_view uname = chosenUser(rq);
  // Looked up before anything is written, so an unknown user gets the error page and not the start
  // of a form.
  std::string fullName =
      fullNameOf(rq, uname, "select full_name from users where uname='%s' and namespace = '%s'");

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/UM/EU>";
  writeNamespaceField(rq);
  writeTitle(rq, "Edit User");
  rq.out << "<P><BR>\n";
  printContextTable(rq);
  // UNAME can be changed by the person editing, while the hidden OLD_UNAME keeps the name the row
  // is stored under. editUser finds the row by the old name and detects a rename by comparing the
  // two.
  rq.out << "<FONT SIZE=+1><CENTER>\n"
         << "<TABLE BORDER>\n"
         << "<TH ALIGN=LEFT>Username\n"
         << "<TD><INPUT SIZE=30 NAME=UNAME VALUE=\"" << quotedAttr(uname) << "\"><TR>\n"
         << "<TH ALIGN=LEFT>Full Name\n"
         << "<TD><INPUT SIZE=30 NAME=FULL_NAME VALUE=\"" << quotedAttr(fullName) << "\"><TR>\n"
         << "<TH ALIGN=LEFT>Password\n"
         << "<TD><INPUT SIZE=30 TYPE=PASSWORD NAME=PASSWD VALUE=\"" << Fixed(kKeepPassword)
         << "\"><TR>\n"
         << "</TABLE>"
         << "<INPUT TYPE=HIDDEN NAME=OLD_UNAME VALUE=\"" << quotedAttr(uname) << "\">"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>"
         << "</FORM><p>\n";
  printFooter(rq);
}

// --- Actions -------------------------------------------------------------------

void writeOpeningWithContext(ManagementRequest& rq, Fixed title) {
  writeTitle(rq, title);
  rq.out << "</CENTER><P><BR>\n";
  printContextTable(rq);
  rq.out << "<P><BR><FONT SIZE=+1><CENTER>\n"
         << "<p>\n";
}

// The scheme is taken from the configuration at each call. Callers can store the result without a
// further check, because a failed hash ends in the error page.
std::string hashOrFail(ManagementRequest& rq, std::string_view password) {
  std::optional<std::string> hash = hashPassword(password, configuredPasswordScheme(rq));
  if (!hash) fail(rq, "The password could not be hashed!");
  return *hash;
}

// Looks in the current namespace only, so the same name may exist in several namespaces as
// different users.
bool userExists(ManagementRequest& rq, std::string_view uname) {
  std::unique_ptr<KelvoResult> users =
      selectQuery(rq, "select full_name from users where uname='%s' and namespace='%s'",
                  {uname, rq.currentNamespace});
  // The presence of a row decides, not its content: a user with an empty full name, which editUser
  // accepts, still counts as existing.
  return kelvoFetchRow(*users) != nullptr;
}

// An empty name is refused before, as an incomplete form.
void refuseUnusableName(ManagementRequest& rq, std::string_view uname) {
  // Basic credentials are split at their first colon. A user "a:b" with password "c" would be read
  // back as user "a" with password "b:c".
  if (!uname.empty() && !isUsableColonFreeName(uname)) {
    fail(rq, "A username cannot contain a colon or a control character!");
  }
}

// A new name only: a user stored with a longer one can still be edited.
void refuseOverlongName(ManagementRequest& rq, std::string_view uname) {
  if (!fitsSignIn(uname)) {
    fail(rq, "A username may have at most " + std::to_string(kLongestUserName) + " bytes!");
  }
}

// A management user's password must fit what the sign-in reads.
void refuseUnusablePassword(ManagementRequest& rq, std::string_view uname,
                            std::string_view password) {
  // Name, colon and password share 99 bytes at the sign-in, so a name of 8 bytes leaves 90 for the
  // password. Users of other namespaces are not held to this limit.
  if (rq.currentNamespace == kSuperUser && !policy::signInCanCarry(uname, password)) {
    fail(rq, policy::kSignInLimitMessage);
  }
}

// The form is checked in full before the password is hashed, and the database is written last, so
// a refused form leaves no row behind.
void addUser(Action& a) {
  ManagementRequest& rq = a.rq;
  writeOpeningWithContext(rq, "Add User");
  std::optional<std::string_view> uname = field(rq, "UNAME");
  std::optional<std::string_view> password = field(rq, "PASSWD");
  std::optional<std::string_view> fullName = field(rq, "FULL_NAME");
  // An absent field and an empty one get the same message. The absence tests must come first,
  // since the later ones dereference the optionals.
  if (!uname || !password || !fullName || uname->empty() || password->empty() ||
      fullName->empty()) {
    fail(rq, "You must complete all fields!");
  }
  refuseUnusableName(rq, *uname);
  refuseOuterBlanks(rq, *uname, "user");
  refuseOverlongName(rq, *uname);
  refuseUnusablePassword(rq, *uname, *password);
  // Only this hash goes into the insert, never the password itself.
  std::string hash = hashOrFail(rq, *password);

  // The unique index on (namespace, uname) refuses a racing second insert.
  if (userExists(rq, *uname)) fail(rq, "Username already exists in this namespace!");
  runQuery(rq, "insert into users (namespace,uname,passwd,full_name) values ('%s','%s','%s','%s')",
           {rq.currentNamespace, *uname, hash, *fullName});

  a.succeed() << "New user '" << html(*uname) << "' added<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

// Management users are the users of SuperUser; the perms and group_admin rows
// name them in every namespace. Users of any other namespace appear only in
// its group_members rows.
void deleteUser(Action& a) {
  ManagementRequest& rq = a.rq;
  writeOpeningWithContext(rq, "Delete User");
  std::optional<std::string_view> uname = field(rq, "UNAME");
  if (!uname) fail(rq, "Username Missing!");
  bool managementUser = rq.currentNamespace == kSuperUser;
  // The name alone does not identify the signed-in user. A user of another namespace who happens
  // to have the same name is someone else and may be deleted.
  if (managementUser && *uname == rq.currentUser) fail(rq, "You cannot delete yourself!");
  // Runs before the deletes, while the perms rows of the user to be deleted are still there.
  if (managementUser) refuseChangeOfStronger(rq, *uname);

  runQuery(rq, "delete from users where uname='%s' and namespace='%s'",
           {*uname, rq.currentNamespace});
  // Limited to this namespace, because the same name in another namespace belongs to a different
  // user.
  runQuery(rq, "delete from group_members where namespace='%s' and uname='%s'",
           {rq.currentNamespace, *uname});
  if (rq.currentNamespace == kSuperUser) {
    // Rows left behind in perms or group_admin would apply to a management user added later under
    // the same name.
    runQuery(rq, "delete from perms where uname='%s'", {*uname});
    runQuery(rq, "delete from group_admin where uname='%s'", {*uname});
    // Comes after the deletes, so that queries made in this action already see the tables as the
    // deletion leaves them.
    refuseLockOut(rq);
  }

  a.succeed() << "User Delete<p><br><br>\n";
  endWithMainMenuLink(rq);
}

// The stored hash of `uname` in the current namespace; the error page when
// the namespace has no such user. The row stays locked until the action ends:
// an edit or delete of the same user waits for it, and then sees what it
// committed (an edit updates the row in place, so a waiting one finds it).
std::string storedPassword(ManagementRequest& rq, std::string_view uname) {
  std::unique_ptr<KelvoResult> users =
      selectQuery(rq, "select passwd from users where uname='%s' and namespace='%s' for update",
                  {uname, rq.currentNamespace});
  KelvoRow row = kelvoFetchRow(*users);
  if (!row) fail(rq, "Unknown user!");
  return row->at(0);
}

// Covers the same tables as deleteUser with the same namespace limits. A further table that refers
// to users by name has to be handled in both functions.
void renameReferences(ManagementRequest& rq, std::string_view from, std::string_view to) {
  runQuery(rq, "update group_members set uname='%s' where namespace='%s' and uname='%s'",
           {to, rq.currentNamespace, from});
  if (rq.currentNamespace == kSuperUser) {
    runQuery(rq, "update perms set uname='%s' where uname='%s'", {to, from});
    runQuery(rq, "update group_admin set uname='%s' where uname='%s'", {to, from});
  }
}

// The steps build on each other: the form is checked, the row under the old name is locked and
// read, the right to change that user is checked, and only then are the user row and the rows that
// refer to it updated.
void editUser(Action& a) {
  ManagementRequest& rq = a.rq;
  writeOpeningWithContext(rq, "Edit User");
  std::optional<std::string_view> uname = field(rq, "UNAME");
  std::optional<std::string_view> password = field(rq, "PASSWD");
  std::optional<std::string_view> fullName = field(rq, "FULL_NAME");
  std::optional<std::string_view> oldUname = field(rq, "OLD_UNAME");
  // An empty name or password is refused as adding a user refuses it; "***"
  // keeps the stored password.
  if (!uname || !password || !fullName || !oldUname || uname->empty() || password->empty()) {
    fail(rq, "You must complete all fields!");
  }
  refuseUnusableName(rq, *uname);
  // An unchanged name skips the checks for outer blanks and length, but a colon or control
  // character is refused in either case.
  bool renamed = *uname != *oldUname;
  if (renamed) {
    refuseOuterBlanks(rq, *uname, "user");
    refuseOverlongName(rq, *uname);
  }
  // Only the exact text counts: "****" is taken as a new password.
  bool keepPassword = *password == kKeepPassword;
  // Measured with the new name, because that is the name the password will be sent with.
  if (!keepPassword) refuseUnusablePassword(rq, *uname, *password);

  // Takes the row lock before the later checks and the update, and ends the action if the old name
  // no longer exists.
  std::string stored = storedPassword(rq, *oldUname);
  if (rq.currentNamespace == kSuperUser) refuseChangeOfStronger(rq, *oldUname);
  // A kept password is written back as the hash just read. The lock makes this sound: no other
  // edit can replace the hash between the read and the update.
  std::string hash = keepPassword ? stored : hashOrFail(rq, *password);
  // Asked only for a rename. With an unchanged name the lookup would find the edited user itself
  // and refuse the edit.
  if (renamed && userExists(rq, *uname)) fail(rq, "Username already exists!");
  // The row is found by the old name, and the new name is set in the same statement.
  runQuery(rq,
           "update users set uname='%s', passwd='%s', full_name='%s' "
           "where uname='%s' and namespace='%s'",
           {*uname, hash, *fullName, *oldUname, rq.currentNamespace});
  if (renamed) renameReferences(rq, *oldUname, *uname);

  a.succeed() << "User Edited<p><br><br>\n";
  endWithMainMenuLink(rq);
}

// The page names are the upper-case words of kChoices, so the two tables have to be kept in step.
constexpr PageRow kUserPages[] = {
    {"VIEW", viewPage, 1},
    {"ADD", addPage, 1},
    {"DELETE", deletePage, 0},
    {"EDIT", editPage, 1},
};

// AU, DU and EU are the last path parts of the form addresses written by the add, delete and edit
// pages. The field names given with each handler must match those forms.
constexpr ActionRow kUserActions[] = {
    {"AU", addUser, {.user = "UNAME", .password = "PASSWD"}},
    {"DU", deleteUser, {.user = "UNAME"}},
    {"EU",
     editUser,
     {.user = "UNAME",
      .formerName = "OLD_UNAME",
      .password = "PASSWD",
      .keptPassword = kKeepPassword}},
};

// Ties the tables to PRIV_USER, the bit that the view page shows as "User Management Access".
constexpr Module kUserModule{
    .privilege = PRIV_USER,
    .superUserOnly = false,
    .listPage = {"", listPage, 1},
    .pages = kUserPages,
    .actions = kUserActions,
};

}  // namespace

// The only function here visible to other source files; the pages and actions are reached through
// the tables of kUserModule.
void userModule(ManagementRequest& rq) {
  runModule(rq, kUserModule);
}

}  // namespace vantry
