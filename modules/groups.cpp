// Group management: the groups of the current namespace with their
// descriptions and administrators, their pages and the actions that add,
// delete and edit them.
#include <memory>
#include <optional>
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

// kPublicGroup is the group text of an area entry for the public. A group of
// that name could not be told apart from the public in an area's entries.

// The group chosen in the list page's selection box.
std::string_view chosenGroup(ManagementRequest& rq) {
  std::optional<std::string_view> group = field(rq, "group_name");
  if (!group) fail(rq, "Missing group name");
  return *group;
}

// The description of `group` in the current namespace; the error page when
// the namespace has no such group.
std::string descriptionOf(ManagementRequest& rq, std::string_view group, std::string_view format) {
  std::unique_ptr<KelvoResult> groups = selectQuery(rq, format, {group, rq.currentNamespace});
  KelvoRow row = kelvoFetchRow(*groups);
  if (!row) fail(rq, "Unknown group!");
  return row->at(0);
}

std::unique_ptr<KelvoResult> administratorsOf(ManagementRequest& rq, std::string_view group) {
  return selectQuery(
      rq, "select uname from group_admin where group='%s' and namespace='%s' order by uname",
      {group, rq.currentNamespace});
}

// Management users who may administer a group: those holding the member
// privilege in the namespace.
bool mayAdminister(const StoredRow& perm) {
  return (perm.number(1) & PRIV_MEMBER) != 0;
}

// The perms rows of the namespace's management users, in name order: a
// perms row of a name without a users row in SuperUser makes no management
// user, and the actions refuse it as an administrator.
std::unique_ptr<KelvoResult> managersWithRights(ManagementRequest& rq) {
  return selectQuery(rq,
                     "select perms.uname,perms.level from perms, users where perms.level>0 and "
                     "perms.namespace='%s' and users.uname=perms.uname and users.namespace='%s' "
                     "order by perms.uname",
                     {rq.currentNamespace, kSuperUser});
}

// --- List page -----------------------------------------------------------------

constexpr Choice kChoices[] = {
    {"add", "ADD"}, {"delete", "DELETE"}, {"edit", "EDIT"}, {"view", "VIEW"}};

void listPage(ManagementRequest& rq) {
  writeTitle(rq, "Group Management");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM>";
  writeNamespaceField(rq);
  rq.out << "<SELECT SIZE=8 NAME=group_name>\n";
  std::unique_ptr<KelvoResult> groups = selectQuery(
      rq, "select group from groups where namespace='%s' order by group", {rq.currentNamespace});
  while (KelvoRow row = kelvoFetchRow(*groups)) writeOption(rq, row->at(0));
  endListPage(rq, kChoices);
}

// --- View page -----------------------------------------------------------------

// A group whose administrators were all removed is still shown, with an
// empty list.
void viewPage(ManagementRequest& rq) {
  writeTitle(rq, "View Group");
  rq.out << "</CENTER><P><BR><BR><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n";
  std::string_view group = chosenGroup(rq);
  std::string description =
      descriptionOf(rq, group, "select descr from groups where group='%s' and namespace='%s'");
  std::unique_ptr<KelvoResult> admins = administratorsOf(rq, group);

  rq.out << "<TABLE BORDER>\n"
         << "<TH ALIGN=LEFT>Group Name<TD>" << html(group) << "<TR>\n"
         << "<TH ALIGN=LEFT>Group Description<TD>" << html(description) << "<TR>\n"
         << "<TH ALIGN=LEFT>Group Administrators<TD>\n";
  while (KelvoRow row = kelvoFetchRow(*admins)) rq.out << html(row->at(0)) << "<br>\n";
  rq.out << "</TABLE>";
  printFooter(rq);
}

// --- Add, delete and edit forms -----------------------------------------------

void addPage(ManagementRequest& rq) {
  std::unique_ptr<KelvoResult> perms = managersWithRights(rq);

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM/AG>";
  writeNamespaceField(rq);
  writeTitle(rq, "Add Group");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<TABLE BORDER>\n"
         << "<TH ALIGN=LEFT>Group Name\n"
         << "<TD><INPUT SIZE=30 NAME=GROUP><TR>\n"
         << "<TH ALIGN=LEFT>Group Description\n"
         << "<TD><INPUT SIZE=30 NAME=DESCR><TR>\n"
         << "<TH ALIGN=LEFT>Group Administrators\n"
         << "<TD><SELECT MULTIPLE SIZE=8 NAME=ADMINS>\n";
  while (KelvoRow row = kelvoFetchRow(*perms)) {
    if (mayAdminister(*row)) writeOption(rq, row->at(0));
  }
  rq.out << "</SELECT></TABLE>"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>";
  printFooter(rq);
}

void deletePage(ManagementRequest& rq) {
  std::string_view group = chosenGroup(rq);
  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM/DG>";
  writeNamespaceField(rq);
  writeTitle(rq, "Delete Group");
  rq.out << "<FONT SIZE=+1><P><BR>\n"
         << "Are you sure you want to delete '" << html(group) << "'?\n"
         << "<INPUT TYPE=HIDDEN NAME=GROUP VALUE=\"" << quotedAttr(group) << "\">\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Yes>\n"
         << "</FORM><p>\n";
  printFooter(rq);
}

// "Add Admins" offers the candidates that do not administer the group yet;
// the present administrators are looked up in a set, once each.
void writeAdminCandidates(ManagementRequest& rq, KelvoResult& admins) {
  std::unordered_set<std::string_view> present;
  kelvoDataSeek(admins, 0);
  while (KelvoRow row = kelvoFetchRow(admins)) present.insert(row->at(0));

  std::unique_ptr<KelvoResult> perms = managersWithRights(rq);
  while (KelvoRow row = kelvoFetchRow(*perms)) {
    if (!present.contains(row->at(0)) && mayAdminister(*row)) writeOption(rq, row->at(0));
  }
}

void editPage(ManagementRequest& rq) {
  std::string_view group = chosenGroup(rq);
  std::string description =
      descriptionOf(rq, group, "select descr from groups where group ='%s' and namespace='%s'");

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/GM/EG>";
  writeNamespaceField(rq);
  writeTitle(rq, "Edit Group");
  rq.out << "<FONT SIZE=+1><CENTER>\n"
         << "<TABLE BORDER>\n"
         << "<TH ALIGN=LEFT>Group name\n"
         << "<TD><INPUT SIZE=30 NAME=GROUP VALUE=\"" << quotedAttr(group) << "\"><TR>\n"
         << "<TH ALIGN=LEFT>Description\n"
         << "<TD><INPUT SIZE=30 NAME=DESCR VALUE=\"" << quotedAttr(description) << "\"><TR>\n"
         << "<INPUT TYPE=HIDDEN NAME=OLD_GROUP VALUE=\"" << quotedAttr(group) << "\">";

  // Every administrator row, whatever the administrator's rights are now.
  std::unique_ptr<KelvoResult> admins = administratorsOf(rq, group);
  rq.out << "<TH ALIGN=LEFT>Delete Admins\n"
         << "<TD><SELECT MULTIPLE SIZE=5 NAME=DELETE>\n";
  while (KelvoRow row = kelvoFetchRow(*admins)) writeOption(rq, row->at(0));
  rq.out << "</SELECT><TR>\n"
         << "<TH ALIGN=LEFT>Add Admins\n"
         << "<TD><SELECT MULTIPLE SIZE=5 NAME=ADD>\n";
  writeAdminCandidates(rq, *admins);
  rq.out << "</SELECT><TR>\n"
         << "</TABLE>\n"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>"
         << "</FORM><p>\n";
  printFooter(rq);
}

// --- Actions -------------------------------------------------------------------

void refusePublicName(ManagementRequest& rq, std::string_view group) {
  if (group == kPublicGroup) fail(rq, "Group name ** Public ** is reserved!");
}

// A new name (an empty one is refused before, as an incomplete form).
// An htgroup line ends the group's name at its colon.
void refuseUnusableName(ManagementRequest& rq, std::string_view group) {
  if (!isUsableName(group)) fail(rq, "The group name cannot contain a control character!");
  if (!isUsableGroupName(group)) fail(rq, "The group name cannot contain a colon!");
}

bool groupExists(ManagementRequest& rq, std::string_view group, std::string_view format) {
  std::unique_ptr<KelvoResult> groups = selectQuery(rq, format, {group, rq.currentNamespace});
  return kelvoFetchRow(*groups) != nullptr;
}

// Administrators are management users with the member privilege here; one
// who administers the group already stays as he is.
void insertAdministrators(ManagementRequest& rq, std::string_view group, std::string_view names) {
  std::vector<std::string_view> admins = chosenNames(names);
  requireGroupAdministrators(rq, admins);
  for (std::string_view name : admins) {
    runQuery(rq,
             "insert into group_admin(group,uname,namespace)values('%s','%s','%s') "
             "on conflict do nothing",
             {group, name, rq.currentNamespace});
  }
}

void addGroup(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Add Group");
  std::optional<std::string_view> group = field(rq, "GROUP");
  std::optional<std::string_view> description = field(rq, "DESCR");
  std::optional<std::string_view> admins = field(rq, "ADMINS");
  if (!group || !description || !admins || group->empty() || description->empty() ||
      admins->empty()) {
    fail(rq, "You must complete all fields!");
  }
  refusePublicName(rq, *group);
  refuseOuterBlanks(rq, *group, "group");
  refuseUnusableName(rq, *group);

  // The unique index on (namespace, group) refuses a racing second insert.
  if (groupExists(rq, *group, "select group from groups where group='%s' and namespace='%s'")) {
    fail(rq, "Group already exists!");
  }
  runQuery(rq, "insert into groups(group,descr,namespace)values('%s','%s','%s')",
           {*group, *description, rq.currentNamespace});
  insertAdministrators(rq, *group, *admins);

  a.succeed() << "New group '" << html(*group) << "' added<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

// Members and area entries name their group: they go with it, so that a
// later group of the same name starts without them. An area entry for the
// public is never one of them.
void deleteGroup(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Delete Group");
  std::optional<std::string_view> group = field(rq, "GROUP");
  if (!group) fail(rq, "Group name Missing!");

  runQuery(rq, "delete from groups where group='%s' and namespace='%s'",
           {*group, rq.currentNamespace});
  runQuery(rq, "delete from group_admin where group='%s' and namespace='%s'",
           {*group, rq.currentNamespace});
  runQuery(rq, "delete from group_members where namespace='%s' and group='%s'",
           {rq.currentNamespace, *group});
  if (*group != kPublicGroup) {
    runQuery(rq, "delete from area_acl where namespace='%s' and group='%s'",
             {rq.currentNamespace, *group});
  }

  a.succeed() << "Group Deleted<p><br><br>\n";
  endWithMainMenuLink(rq);
}

// Administrators, members and area entries follow the group to its new name.
void renameReferences(ManagementRequest& rq, std::string_view from, std::string_view to) {
  runQuery(rq, "update group_admin set group='%s' where group='%s' and namespace='%s'",
           {to, from, rq.currentNamespace});
  runQuery(rq, "update group_members set group='%s' where namespace='%s' and group='%s'",
           {to, rq.currentNamespace, from});
  if (from != kPublicGroup) {
    runQuery(rq, "update area_acl set group='%s' where namespace='%s' and group='%s'",
             {to, rq.currentNamespace, from});
  }
}

void editGroup(Action& a) {
  ManagementRequest& rq = a.rq;
  writeActionOpening(rq, "Edit Group");
  std::optional<std::string_view> group = field(rq, "GROUP");
  std::optional<std::string_view> oldGroup = field(rq, "OLD_GROUP");
  std::optional<std::string_view> description = field(rq, "DESCR");
  if (!group || !description || !oldGroup || group->empty()) {
    fail(rq, "You must supply a name and description");
  }
  std::string_view removed = field(rq, "DELETE").value_or("");
  std::string_view added = field(rq, "ADD").value_or("");

  refusePublicName(rq, *group);
  bool renamed = *group != *oldGroup;
  if (renamed) {
    refuseOuterBlanks(rq, *group, "group");
    refuseUnusableName(rq, *group);
    if (groupExists(rq, *group, "select descr from groups where group='%s' and namespace='%s'")) {
      fail(rq, "Group name already exists!");
    }
  }
  // An edit posted after the group was deleted must not bring it back. The
  // row stays locked until the edit ends, and is updated, not replaced, so
  // that an edit or delete waiting for it finds it.
  if (!groupExists(rq, *oldGroup,
                   "select descr from groups where group='%s' and namespace='%s' for update")) {
    fail(rq, "Unknown group!");
  }
  runQuery(rq, "update groups set group='%s', descr='%s' where group='%s' and namespace='%s'",
           {*group, *description, *oldGroup, rq.currentNamespace});
  if (renamed) renameReferences(rq, *oldGroup, *group);
  for (std::string_view name : chosenNames(removed)) {
    runQuery(rq, "delete from group_admin where uname='%s' and group = '%s' and namespace='%s'",
             {name, *group, rq.currentNamespace});
  }
  insertAdministrators(rq, *group, added);

  a.succeed() << "Group Edited<p><br><br>\n";
  endWithMainMenuLink(rq);
}

constexpr PageRow kGroupPages[] = {
    {"VIEW", viewPage, 1},
    {"ADD", addPage, 1},
    {"DELETE", deletePage, 0},
    {"EDIT", editPage, 1},
};

constexpr ActionRow kGroupActions[] = {
    {"AG", addGroup, {.group = "GROUP", .added = "ADMINS"}},
    {"DG", deleteGroup, {.group = "GROUP"}},
    {"EG",
     editGroup,
     {.group = "GROUP", .formerName = "OLD_GROUP", .added = "ADD", .removed = "DELETE"}},
};

constexpr Module kGroupModule{
    .privilege = PRIV_GROUP,
    .superUserOnly = false,
    .listPage = {"", listPage, 1},
    .pages = kGroupPages,
    .actions = kGroupActions,
};

}  // namespace

void groupModule(ManagementRequest& rq) {
  runModule(rq, kGroupModule);
}

}  // namespace vantry
