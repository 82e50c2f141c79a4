// Group member management: the members of the groups that the current user
// administers in the current namespace, their pages and the actions that add
// and remove them.
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "access/auth.h"
#include "access/query.h"
#include "frame/module.h"
#include "frame/pieces.h"
#include "modules/modules.h"
#include "web/framing.h"

namespace vantry {
namespace {

bool administers(Request& rq, std::string_view group) {
  std::unique_ptr<KelvoResult> admins = selectQuery(
      rq, "select group from group_admin where group='%s' and uname='%s' and namespace='%s'",
      {group, rq.currentUser, rq.currentNamespace});
  return kelvoFetchRow(*admins) != nullptr;
}

// Runs before every page and action of the module: each group that the
// request names, in the field of the list page or of a form, must be one
// that the current user administers. A request naming none (the list page)
// passes; a page or action missing its group reports it itself.
void admitAdministeredGroupsOnly(Request& rq) {
  for (std::string_view name : {"group_name", "GROUP"}) {
    std::optional<std::string_view> group = field(rq, name);
    if (group && !administers(rq, *group)) fail(rq, "You do not administer this group!");
  }
}

// The group chosen in the list page's selection box.
std::string_view chosenGroup(Request& rq) {
  std::optional<std::string_view> group = field(rq, "group_name");
  if (!group) fail(rq, "Missing group name");
  return *group;
}

std::unique_ptr<KelvoResult> membersOf(Request& rq, std::string_view group) {
  return selectQuery(
      rq, "select uname from group_members where group='%s' and namespace='%s' order by uname",
      {group, rq.currentNamespace});
}

void writeGroupField(Request& rq, std::string_view group) {
  rq.out << "<INPUT TYPE=HIDDEN NAME=GROUP VALUE=\"" << quotedAttr(group) << "\">";
}

// --- List page -----------------------------------------------------------------

constexpr Choice kChoices[] = {{"add", "ADD"}, {"delete", "DELETE"}, {"view", "VIEW"}};

void listPage(Request& rq) {
  writeTitle(rq, "Group Member Management");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n"
         << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MM>";
  writeNamespaceField(rq);
  rq.out << "<SELECT SIZE=8 NAME=group_name>\n";
  std::unique_ptr<KelvoResult> groups = selectQuery(
      rq, "select group from group_admin where uname='%s' and namespace='%s' order by group",
      {rq.currentUser, rq.currentNamespace});
  while (KelvoRow row = kelvoFetchRow(*groups)) writeOption(rq, row->at(0));
  endListPage(rq, kChoices);
}

// --- View page -----------------------------------------------------------------

// Members are users of the current namespace: a name that is a user in
// several namespaces is listed once, with this namespace's full name.
void viewPage(Request& rq) {
  writeTitle(rq, "View Group Members");
  rq.out << "</CENTER><P><BR><BR><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n";
  std::string_view group = chosenGroup(rq);
  std::unique_ptr<KelvoResult> members =
      selectQuery(rq,
                  "select users.uname, users.full_name from users, group_members "
                  "where users.uname = group_members.uname and group_members.group = '%s' "
                  "and group_members.namespace='%s' and users.namespace='%s' order by users.uname",
                  {group, rq.currentNamespace, rq.currentNamespace});
  if (kelvoNumRows(*members) == 0) fail(rq, "Unknown group or no members!");

  rq.out << "Members of group '" << html(group) << "'<p>\n"
         << "<TABLE BORDER>\n"
         << "<TH>Username"
         << "<TH><PRE>   </PRE>\n"
         << "<TH>Full Name<TR>\n";
  while (KelvoRow row = kelvoFetchRow(*members)) {
    rq.out << "<TD>" << html(row->at(0)) << "<TD><TD>" << html(row->at(1)) << "<TR>\n";
  }
  rq.out << "</TABLE>";
  printFooter(rq);
}

// --- Add and delete forms -------------------------------------------------------

// The users of the namespace that are not members yet; the members are
// looked up in a set, once each.
void writeCandidates(Request& rq, KelvoResult& users, KelvoResult& members) {
  std::unordered_set<std::string_view> present;
  while (KelvoRow row = kelvoFetchRow(members)) present.insert(row->at(0));
  while (KelvoRow row = kelvoFetchRow(users)) {
    if (!present.contains(row->at(0))) writeOption(rq, row->at(0));
  }
}

void addPage(Request& rq) {
  std::string_view group = chosenGroup(rq);
  std::unique_ptr<KelvoResult> users = selectQuery(
      rq, "select uname from users where namespace='%s' order by uname", {rq.currentNamespace});
  std::unique_ptr<KelvoResult> members = membersOf(rq, group);

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MM/AM>";
  writeTitle(rq, "Add Group Members");
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n";
  writeNamespaceField(rq);
  writeGroupField(rq, group);
  rq.out << "<SELECT MULTIPLE SIZE=8 NAME=USERS>\n";
  writeCandidates(rq, *users, *members);
  rq.out << "</SELECT>"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>";
  printFooter(rq);
}

void deletePage(Request& rq) {
  std::string_view group = chosenGroup(rq);
  std::unique_ptr<KelvoResult> members = membersOf(rq, group);

  rq.out << "<FORM METHOD=POST ACTION=/cgi-bin/vantry/MM/DM>";
  writeTitle(rq, "Delete Group Members");
  rq.out << "<FONT SIZE=+1><P><BR>\n";
  writeNamespaceField(rq);
  writeGroupField(rq, group);
  rq.out << "<SELECT MULTIPLE SIZE=8 NAME=USERS>\n";
  while (KelvoRow row = kelvoFetchRow(*members)) writeOption(rq, row->at(0));
  rq.out << "</SELECT>"
         << "<p><INPUT TYPE=SUBMIT VALUE=Execute>"
         << "</FORM><p>\n";
  printFooter(rq);
}

// --- Actions -------------------------------------------------------------------

struct MemberChange {
  std::string_view group;
  std::string_view users;  // the chosen names, joined by the separator
};

// The opening and the field checks that adding and removing share.
MemberChange readMemberChange(Request& rq, Fixed title) {
  writeTitle(rq, title);
  rq.out << "</CENTER><P><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n"
         << "<p>\n";
  std::optional<std::string_view> group = field(rq, "GROUP");
  std::optional<std::string_view> users = field(rq, "USERS");
  if (!group) fail(rq, "Missing group name!");
  if (!users) fail(rq, "You have not selected any users");
  if (group->empty()) fail(rq, "Missing group name!");
  if (users->empty()) fail(rq, "You have not selected any users");
  return {*group, *users};
}

void addMembers(Action& a) {
  Request& rq = a.rq;
  MemberChange change = readMemberChange(rq, "Add Group Members");
  for (std::string_view uname : chosenNames(change.users)) {
    runQuery(rq, "insert into group_members(namespace,group,uname)values('%s','%s','%s')",
             {rq.currentNamespace, change.group, uname});
  }
  a.succeed() << "New group members added<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

void deleteMembers(Action& a) {
  Request& rq = a.rq;
  MemberChange change = readMemberChange(rq, "Delete Group Members");
  for (std::string_view uname : chosenNames(change.users)) {
    runQuery(rq, "delete from group_members where group='%s' and uname='%s' and namespace='%s'",
             {change.group, uname, rq.currentNamespace});
  }
  a.succeed() << "Group members delete<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

constexpr PageRow kMemberPages[] = {
    {"VIEW", viewPage, 1},
    {"ADD", addPage, 1},
    {"DELETE", deletePage, 0},
};

constexpr ActionRow kMemberActions[] = {
    {"AM", addMembers, {.group = "GROUP", .added = "USERS"}},
    {"DM", deleteMembers, {.group = "GROUP", .removed = "USERS"}},
};

constexpr Module kMemberModule{
    .privilege = PRIV_MEMBER,
    .superUserOnly = false,
    .listPage = {"", listPage, 1},
    .pages = kMemberPages,
    .actions = kMemberActions,
    .admit = admitAdministeredGroupsOnly,
};

}  // namespace

void memberModule(Request& rq) {
  runModule(rq, kMemberModule);
}

void memberActions(Request& rq) {
  runModuleAction(rq, kMemberModule);
}

}  // namespace vantry
