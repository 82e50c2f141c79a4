// Namespace management: the namespaces with their descriptions and their
// administrators (the management users holding a perms row for them); adding,
// renaming and deleting a namespace with every row that belongs to it.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// Every row of a namespace carries its name in its namespace column; these
// statements reach all of them. perms goes before the rows that actions in
// the namespace write: such an action holds its perms row until it commits,
// so the deletes after it see what the action wrote.
constexpr std::string_view kDeleteRows[] = {
    "delete from namespaces where namespace='%s'",
    "delete from perms where namespace='%s'",
    "delete from users where namespace='%s'",
    "delete from areas where namespace='%s'",
    "delete from groups where namespace='%s'",
    "delete from group_admin where namespace='%s'",
    "delete from group_members where namespace='%s'",
    "delete from area_acl where namespace='%s'",
};
// The new name first, the old second.
// perms comes first: an action in the namespace holds its perms row until it
// commits, so the rows moved after that include what the action wrote.
constexpr std::string_view kMoveRows[] = {
    "update perms set namespace='%s' where namespace='%s'",
    "update users set namespace='%s' where namespace='%s'",
    "update areas set namespace='%s' where namespace='%s'",
    "update group_members set namespace='%s' where namespace='%s'",
    "update groups set namespace='%s' where namespace='%s'",
    "update group_admin set namespace='%s' where namespace='%s'",
    "update area_acl set namespace='%s' where namespace='%s'",
};

// The user names of a multiple-choice field, each once; an absent field
// gives none.
std::vector<std::string_view> chosenNames(const ManagementRequest& rq, std::string_view name) {
  std::optional<std::string_view> value = field(rq, name);
  return value ? vantry::chosenNames(*value) : std::vector<std::string_view>{};
}

std::optional<std::string> descriptionOf(ManagementRequest& rq, std::string_view ns) {
  std::unique_ptr<KelvoResult> found =
      selectQuery(rq, "select descr from namespaces where namespace='%s'", {ns});
  KelvoRow row = kelvoFetchRow(*found);
  if (!row) return std::nullopt;
  return row->at(0);
}

std::unique_ptr<KelvoResult> administratorsOf(ManagementRequest& rq, std::string_view ns) {
  return selectQuery(rq, "select uname from perms where namespace='%s' order by uname", {ns});
}

std::unique_ptr<KelvoResult> managementUsers(ManagementRequest& rq) {
  return selectQuery(rq, "select uname from users where namespace='%s' order by uname",
                     {kSuperUser});
}

void writeNameOption(ManagementRequest& rq, std::string_view uname) {
  rq.out << "<OPTION VALUE=\"" << quotedAttr(uname) << "\">" << html(uname) << "\n";
}

// --- List page -----------------------------------------------------------------

constexpr Choice kChoices[] = {
    {"add", "ADD"}, {"delete", "DELETE"}, {"edit", "EDIT"}, {"view", "VIEW"}};

void listPage(ManagementRequest& rq) {
  writeTitle(rq, "Namespace Management");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM>";
  writeNamespaceField(rq);
  rq.out << "<SELECT SIZE=8 NAME=NAMESPACE>\n";
  std::unique_ptr<KelvoResult> namespaces =
      selectQuery(rq, "select namespace from namespaces order by namespace", {});
  while (KelvoRow row = kelvoFetchRow(*namespaces)) writeOption(rq, row->at(0));
  endListPage(rq, kChoices);
}

// --- View page -----------------------------------------------------------------

void viewPage(ManagementRequest& rq) {
  writeTitle(rq, "View Namespace");
  rq.out << "</CENTER><P><BR><BR><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n";
  std::optional<std::string_view> ns = field(rq, "NAMESPACE");
  if (!ns) fail(rq, "Missing namespace name");
  std::optional<std::string> descr = descriptionOf(rq, *ns);
  if (!descr) fail(rq, "Unknown namespace!");

  rq.out << "<TABLE BORDER>\n"
         << "<TH ALIGN=LEFT>Namespace Name<TD>" << html(*ns) << "<TR>\n"
         << "<TH ALIGN=LEFT>Namespace Description<TD>" << html(*descr) << "<TR>\n"
         << "<TH VALIGN=TOP ALIGN=LEFT>Namespace Administrators"
         << "<TD>\n";
  std::unique_ptr<KelvoResult> admins = administratorsOf(rq, *ns);
  bool first = true;
  while (KelvoRow row = kelvoFetchRow(*admins)) {
    if (!first) rq.out << "<BR>";
    first = false;
    rq.out << html(row->at(0)) << "\n";
  }
  rq.out << "</TABLE><P>\n";
  printFooter(rq);
}

// --- Add, delete and edit forms -----------------------------------------------

void addPage(ManagementRequest& rq) {
  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM/AN>";
  writeNamespaceField(rq);
  writeTitle(rq, "Add Namespace");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER><TABLE>\n"
         << "<TH ALIGN=left>Namespace Name<TD>\n"
         << "<INPUT SIZE=20 NAME=NAME>\n<TR>"
         << "<TH ALIGN=left>Namespace Description<TD>\n"
         << "<INPUT SIZE=20 NAME=DESCR>\n<TR>"
         << "<TH VALIGN=TOP ALIGN=left>Namespace Administrators\n"
         << "<TD><SELECT SIZE=8 NAME=ADMINS MULTIPLE>\n";
  std::unique_ptr<KelvoResult> candidates = managementUsers(rq);
  bool first = true;
  while (KelvoRow row = kelvoFetchRow(*candidates)) {
    if (!first) rq.out << "<BR>\n";
    first = false;
    writeNameOption(rq, row->at(0));
  }
  // The form is closed by the end of the page.
  rq.out << "</SELECT>\n"
         << "</TABLE>\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>";
  printFooter(rq);
}

std::string_view chosenNamespace(ManagementRequest& rq) {
  std::optional<std::string_view> ns = field(rq, "NAMESPACE");
  if (!ns) fail(rq, "Missing Namespace");
  return *ns;
}

void deletePage(ManagementRequest& rq) {
  std::string_view ns = chosenNamespace(rq);
  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM/DN>";
  writeNamespaceField(rq);
  writeTitle(rq, "Delete Namespace");
  rq.out << "<FONT SIZE=+1><P><BR>\n"
         << "Are you sure you want to delete '" << html(ns) << "' and all its users?\n"
         << "<INPUT TYPE=HIDDEN NAME=NAMESPACE VALUE=\"" << quotedAttr(ns) << "\">\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Yes>\n"
         << "</FORM><p>\n";
  printFooter(rq);
}

// The management users who are not administrators yet, in name order.
void writeCandidateOptions(ManagementRequest& rq, KelvoResult& admins) {
  std::unordered_set<std::string> present;
  kelvoDataSeek(admins, 0);
  while (KelvoRow row = kelvoFetchRow(admins)) present.insert(row->at(0));
  std::unique_ptr<KelvoResult> candidates = managementUsers(rq);
  while (KelvoRow row = kelvoFetchRow(*candidates)) {
    if (!present.contains(row->at(0))) writeNameOption(rq, row->at(0));
  }
}

// The edit form posts no NS: its action runs in SuperUser.
void editPage(ManagementRequest& rq) {
  std::string_view ns = chosenNamespace(rq);
  std::optional<std::string> descr = descriptionOf(rq, ns);
  if (!descr) fail(rq, "Unknown namespace!");

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/NM/EN>";
  writeTitle(rq, "Edit Namespace");
  rq.out << "<FONT SIZE=+1><CENTER><TABLE>\n"
         << "<TH ALIGN=left>Namespace Name<TD>\n"
         << "<INPUT SIZE=20 NAME=NAMESPACE VALUE=\"" << quotedAttr(ns) << "\">\n<TR>"
         << "<TH ALIGN=left>Namespace Description<TD>\n"
         << "<INPUT SIZE=20 NAME=DESCR VALUE=\"" << quotedAttr(*descr) << "\">\n<TR>"
         << "<TH VALIGN=TOP ALIGN=left>Remove Administrators<TD>\n"
         << "<INPUT TYPE=HIDDEN NAME=OLDNS VALUE=\"" << quotedAttr(ns) << "\">\n"
         << "<SELECT NAME=REMOVE SIZE=5 MULTIPLE>\n";
  std::unique_ptr<KelvoResult> admins = administratorsOf(rq, ns);
  bool first = true;
  while (KelvoRow row = kelvoFetchRow(*admins)) {
    if (!first) rq.out << "<BR>";
    first = false;
    writeNameOption(rq, row->at(0));
  }
  rq.out << "</SELECT><TR>\n"
         << "<TH VALIGN=TOP ALIGN=left>Add Administrators<TD>\n"
         << "<SELECT NAME=ADD SIZE=5 MULTIPLE>\n";
  writeCandidateOptions(rq, *admins);
  rq.out << "</SELECT><TD>\n"
         << "</TABLE>\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>"
         << "</FORM><p>\n";
  printFooter(rq);
}

// --- Actions -------------------------------------------------------------------

// The users of SuperUser are the management users: a namespace of that name
// made from another would turn its users into management users.
void refuseSuperUserName(ManagementRequest& rq, std::string_view name) {
  if (name == kSuperUser) fail(rq, "The name SuperUser is reserved for the management users!");
}

// A new name (an empty one is refused before, as an incomplete form).
void refuseUnusableName(ManagementRequest& rq, std::string_view name) {
  if (!isUsableName(name)) fail(rq, "The namespace name cannot contain a control character!");
}

void refuseExisting(ManagementRequest& rq, std::string_view name) {
  if (descriptionOf(rq, name)) fail(rq, "Namespace already exists!");
}

// Makes each of `admins` (management users all) an administrator of `ns` at
// level 0; one who is one already keeps his row and its level.
void addAdministrators(ManagementRequest& rq, std::string_view ns,
                       std::span<const std::string_view> admins) {
  requireManagementUsers(rq, admins);
  for (std::string_view uname : admins) {
    runQuery(
        rq, "insert into perms (namespace,uname,level) values ('%s','%s',0) on conflict do nothing",
        {ns, uname});
  }
}

void addNamespace(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Add Namespace");
  std::optional<std::string_view> name = field(rq, "NAME");
  std::optional<std::string_view> descr = field(rq, "DESCR");
  std::vector<std::string_view> admins = chosenNames(rq, "ADMINS");
  if (!name || !descr || name->empty() || descr->empty() || admins.empty()) {
    fail(rq, "You must complete all fields!");
  }
  // The unique index on the name refuses a racing second insert.
  refuseExisting(rq, *name);
  refuseSuperUserName(rq, *name);
  refuseOuterBlanks(rq, *name, "namespace");
  refuseUnusableName(rq, *name);

  runQuery(rq, "insert into namespaces (namespace,descr) values ('%s','%s')", {*name, *descr});
  addAdministrators(rq, *name, admins);

  a.succeed() << "New namespace added<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

// Every row that carries the name goes, so that none of them comes back to a
// namespace created later under the same name.
void deleteNamespace(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Delete Namespace");
  std::optional<std::string_view> ns = field(rq, "NAMESPACE");
  if (!ns) fail(rq, "Namepsace name Missing!");
  if (*ns == kSuperUser) fail(rq, "The namespace SuperUser cannot be deleted!");

  for (std::string_view statement : kDeleteRows) runQuery(rq, statement, {*ns});

  a.succeed() << "Namespace Delete<p><br><br>\n";
  endWithMainMenuLink(rq);
}

void moveNamespaceRows(ManagementRequest& rq, std::string_view from, std::string_view to) {
  for (std::string_view statement : kMoveRows) runQuery(rq, statement, {to, from});
}

// SuperUser keeps its name: its users are the management users.
void refuseRenaming(ManagementRequest& rq, std::string_view from, std::string_view to) {
  refuseExisting(rq, to);
  if (from == kSuperUser) fail(rq, "The namespace SuperUser cannot be renamed!");
  refuseSuperUserName(rq, to);
  refuseOuterBlanks(rq, to, "namespace");
  refuseUnusableName(rq, to);
}

// The namespace as the edit form showed it must still be there: an edit
// posted after it was deleted must not bring it back. Its row stays locked
// until the edit commits, and is updated, not replaced, so that an edit or
// delete waiting for it finds it.
void requireNamespace(ManagementRequest& rq, std::string_view ns) {
  std::unique_ptr<KelvoResult> found =
      selectQuery(rq, "select descr from namespaces where namespace='%s' for update", {ns});
  if (!kelvoFetchRow(*found)) fail(rq, "Unknown namespace!");
}

// Removing administrators: each must be one the current user may change.
void removeAdministrators(ManagementRequest& rq, std::string_view ns,
                          std::span<const std::string_view> admins) {
  for (std::string_view uname : admins) {
    refuseChangeOfStronger(rq, uname);
    runQuery(rq, "delete from perms where namespace='%s' and uname='%s'", {ns, uname});
  }
}

void editNamespace(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Edit Namespace");
  std::optional<std::string_view> name = field(rq, "NAMESPACE");
  std::optional<std::string_view> oldName = field(rq, "OLDNS");
  std::optional<std::string_view> descr = field(rq, "DESCR");
  if (!name || !descr || name->empty() || descr->empty()) {
    fail(rq, "You must specify a name and a description!");
  }
  if (!oldName) fail(rq, "Namepsace name Missing!");
  bool renamed = *name != *oldName;
  if (renamed) refuseRenaming(rq, *oldName, *name);
  requireNamespace(rq, *oldName);

  runQuery(rq, "update namespaces set namespace='%s', descr='%s' where namespace='%s'",
           {*name, *descr, *oldName});
  if (renamed) moveNamespaceRows(rq, *oldName, *name);
  removeAdministrators(rq, *name, chosenNames(rq, "REMOVE"));
  addAdministrators(rq, *name, chosenNames(rq, "ADD"));
  refuseLockOut(rq);

  a.succeed() << "Namespace edited<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

constexpr PageRow kNamespacePages[] = {
    {"VIEW", viewPage, 1},
    {"ADD", addPage, 1},
    {"DELETE", deletePage, 0},
    {"EDIT", editPage, 1},
};

constexpr ActionRow kNamespaceActions[] = {
    {"AN", addNamespace, {.target = "NAME", .added = "ADMINS"}},
    {"DN", deleteNamespace, {.target = "NAMESPACE"}},
    {"EN",
     editNamespace,
     {.target = "NAMESPACE", .formerName = "OLDNS", .added = "ADD", .removed = "REMOVE"}},
};

constexpr Module kNamespaceModule{
    .privilege = PRIV_NAMESPACE,
    .superUserOnly = true,
    .listPage = {"", listPage, 1},
    .pages = kNamespacePages,
    .actions = kNamespaceActions,
};

}  // namespace

void namespaceModule(ManagementRequest& rq) {
  runModule(rq, kNamespaceModule);
}

}  // namespace vantry
