// Group member management: the members of the groups that the current user
// administers in the current namespace, their pages and the actions that add
// and remove them.
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "access/auth.h"
#include "access/query.h"
#include "access/rights.h"
#include "frame/module.h"
#include "frame/pieces.h"
#include "modules/modules.h"
#include "web/framing.h"

namespace vantry {
namespace {

// A group of the current namespace that the current user administers. Only
// the two readers below make one, each checking its field first and then
// running the administrator test, so no page or action can reach a group
// without that test.
class AdministeredGroup {
 public:
  std::string_view name() const { return name_; }

 private:
  explicit AdministeredGroup(std::string_view name) : name_(name) {}
  friend AdministeredGroup admitGroup(ManagementRequest& rq, std::string_view name);
  std::string_view name_;
};

// The administrator test. Inside an action the row stays locked where the
// engine locks rows, so the test still holds when the action commits.
AdministeredGroup admitGroup(ManagementRequest& rq, std::string_view name) {
  std::unique_ptr<KelvoResult> admins = selectQuery(
      rq,
      "select group from group_admin where group='%s' and uname='%s' and namespace='%s' "
      "for share",
      {name, rq.currentUser, rq.currentNamespace});
  if (!kelvoFetchRow(*admins)) fail(rq, "You do not administer this group!");
  return AdministeredGroup(name);
}

// The group chosen in the list page's selection box.
AdministeredGroup chosenGroup(ManagementRequest& rq) {
  std::optional<std::string_view> group = field(rq, "group_name");
  if (!group || group->empty()) fail(rq, "Missing group name");
  return admitGroup(rq, *group);
}

std::unique_ptr<KelvoResult> membersOf(ManagementRequest& rq, const AdministeredGroup& group) {
  return selectQuery(
      rq, "select uname from group_members where group='%s' and namespace='%s' order by uname",
      {group.name(), rq.currentNamespace});
}

void writeGroupField(ManagementRequest& rq, const AdministeredGroup& group) {
  rq.out << "<INPUT TYPE=HIDDEN NAME=GROUP VALUE=\"" << quotedAttr(group.name()) << "\">";
}

// --- List page -----------------------------------------------------------------

constexpr Choice kChoices[] = {{"add", "ADD"}, {"delete", "DELETE"}, {"view", "VIEW"}};

void listPage(ManagementRequest& rq) {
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
void viewPage(ManagementRequest& rq) {
  writeTitle(rq, "View Group Members");
  rq.out << "</CENTER><P><BR><BR><BR>\n"
         << "<FONT SIZE=+1><CENTER>\n";
  AdministeredGroup group = chosenGroup(rq);
  std::unique_ptr<KelvoResult> members =
      selectQuery(rq,
                  "select users.uname, users.full_name from users, group_members "
                  "where users.uname = group_members.uname and group_members.group = '%s' "
                  "and group_members.namespace='%s' and users.namespace='%s' order by users.uname",
                  {group.name(), rq.currentNamespace, rq.currentNamespace});
  if (kelvoNumRows(*members) == 0) fail(rq, "Unknown group or no members!");

  rq.out << "Members of group '" << html(group.name()) << "'<p>\n"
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
void writeCandidates(ManagementRequest& rq, KelvoResult& users, KelvoResult& members) {
  std::unordered_set<std::string_view> present;
  while (KelvoRow row = kelvoFetchRow(members)) present.insert(row->at(0));
  while (KelvoRow row = kelvoFetchRow(users)) {
    if (!present.contains(row->at(0))) writeOption(rq, row->at(0));
  }
}

void addPage(ManagementRequest& rq) {
  AdministeredGroup group = chosenGroup(rq);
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

void deletePage(ManagementRequest& rq) {
  AdministeredGroup group = chosenGroup(rq);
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
  AdministeredGroup group;
  std::vector<std::string_view> users;  // the chosen names, each once
};

// The opening, the field checks and the administrator test that adding and
// removing share.
MemberChange readMemberChange(ManagementRequest& rq, Fixed title) {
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
  return {admitGroup(rq, *group), chosenNames(*users)};
}

void addMembers(Action& a) {
  ManagementRequest& rq = a.rq;
  MemberChange change = readMemberChange(rq, "Add Group Members");
  requireNamespaceUsers(rq, change.users);
  // A member already there stays as he is: one row per member.
  for (std::string_view uname : change.users) {
    runQuery(rq,
             "insert into group_members(namespace,group,uname)values('%s','%s','%s') "
             "on conflict do nothing",
             {rq.currentNamespace, change.group.name(), uname});
  }
  a.succeed() << "New group members added<p><br><br><br>\n";
  endWithMainMenuLink(rq);
}

void deleteMembers(Action& a) {
  ManagementRequest& rq = a.rq;
  MemberChange change = readMemberChange(rq, "Delete Group Members");
  for (std::string_view uname : change.users) {
    runQuery(rq, "delete from group_members where group='%s' and uname='%s' and namespace='%s'",
             {change.group.name(), uname, rq.currentNamespace});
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
};

}  // namespace

void memberModule(ManagementRequest& rq) {
  runModule(rq, kMemberModule);
}

}  // namespace vantry
