/*
 * Compares what the current user holds with what an action would grant, change or leave behind,
 * and calls fail() on the first breach. The refuse functions work on two pictures read from the
 * database: privilege bits by namespace, and the set of administered groups. The require functions
 * look up each name with a select of its own. Returning normally is the only sign of success, so
 * callers have no result to test.
 */
#include "access/rights.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "access/auth.h"
#include "access/query.h"
#include "client/names.h"
#include "web/framing.h"

namespace vantry {
namespace {

// The privilege bits of `uname`, by namespace.
std::map<std::string, int> levelsOf(ManagementRequest& rq, std::string_view uname) {
  std::map<std::string, int> levels;
  std::unique_ptr<KelvoResult> perms =
      selectQuery(rq, "select namespace, level from perms where uname='%s' for share", {uname});
  while (KelvoRow row = kelvoFetchRow(*perms)) {
    // Several rows for one namespace are merged: levels 1 and 2 give 3, if kEveryPrivilege has
    // both bits. Bits outside kEveryPrivilege are dropped here, so comparisons of these maps never
    // see them.
    levels[row->at(0)] |= row->number(1) & kEveryPrivilege;
  }
  return levels;
}

using GroupKey = std::pair<std::string, std::string>;  // namespace, group

std::set<GroupKey> groupsAdministeredBy(ManagementRequest& rq, std::string_view uname) {
  std::set<GroupKey> groups;
  std::unique_ptr<KelvoResult> admins = selectQuery(
      rq, "select namespace, group from group_admin where uname='%s' for share", {uname});
  while (KelvoRow row = kelvoFetchRow(*admins)) groups.emplace(row->at(0), row->at(1));
  return groups;
}

// A namespace without a row counts as level 0, so every bit asked for there is missing.
int levelIn(const std::map<std::string, int>& levels, std::string_view ns) {
  auto found = levels.find(std::string(ns));
  return found == levels.end() ? 0 : found->second;
}

bool isFull(const std::map<std::string, int>& levels) {
  return levelIn(levels, kSuperUser) == kEveryPrivilege;
}

bool anyRow(ManagementRequest& rq, std::string_view format, QueryValues values) {
  std::unique_ptr<KelvoResult> found = selectQuery(rq, format, values);
  return kelvoFetchRow(*found) != nullptr;
}

}  // namespace

bool isFullAdministrator(ManagementRequest& rq, std::string_view uname) {
  return isFull(levelsOf(rq, uname));
}

void refuseGrantBeyondOwn(ManagementRequest& rq, std::string_view ns, int level) {
  std::map<std::string, int> mine = levelsOf(rq, rq.currentUser);
  if (isFull(mine)) return;
  // What remains is asked for but not held: level 6 against an own level of 2 leaves 4 and is
  // refused. Bits outside kEveryPrivilege are masked off and cannot cause a refusal.
  if ((level & kEveryPrivilege & ~levelIn(mine, ns)) != 0) {
    fail(rq, "You can grant only the privileges that you hold yourself in that namespace!");
  }
}

void refuseChangeOfStronger(ManagementRequest& rq, std::string_view target) {
  std::map<std::string, int> mine = levelsOf(rq, rq.currentUser);
  if (isFull(mine)) return;
  // Only the target's namespaces need a visit, since rights that the current user holds elsewhere
  // do no harm. A target with level 5 against an own level of 4 leaves bit 1 and is refused.
  for (const auto& [ns, level] : levelsOf(rq, target)) {
    if ((level & ~levelIn(mine, ns)) != 0) {
      fail(rq, "You cannot change a management user who holds rights that you do not hold!");
    }
  }
  std::set<GroupKey> myGroups = groupsAdministeredBy(rq, rq.currentUser);
  for (const GroupKey& group : groupsAdministeredBy(rq, target)) {
    // The key is the pair of namespace and group, so administering a group of the same name in
    // another namespace does not count.
    if (!myGroups.contains(group)) {
      fail(rq,
           "You cannot change a management user who administers a group that you do not "
           "administer!");
    }
  }
}

void refuseLockOut(ManagementRequest& rq) {
  // The join leaves out perms rows whose name has no users row in SuperUser: their holder could
  // not sign in. One remaining full row is enough.
  std::unique_ptr<KelvoResult> admins =
      selectQuery(rq,
                  "select perms.level from perms, users where perms.namespace='%s' and "
                  "users.namespace='%s' and users.uname=perms.uname for share",
                  {kSuperUser, kSuperUser});
  while (KelvoRow row = kelvoFetchRow(*admins)) {
    if ((row->number(0) & kEveryPrivilege) == kEveryPrivilege) return;
  }
  fail(rq,
       "Refused: afterwards no management user would hold every privilege over SuperUser, and "
       "nobody could grant privileges any more!");
}

void requireManagementUsers(ManagementRequest& rq, std::span<const std::string_view> names) {
  // The first unknown name ends the request; an empty list passes without a query.
  for (std::string_view name : names) {
    if (!anyRow(rq, "select uname from users where uname='%s' and namespace='%s' for share",
                {name, kSuperUser})) {
      fail(rq, "Unknown management user '" + std::string(name) + "'!");
    }
  }
}

// A perms row alone makes no management user: without his users row in
// SuperUser, a management user of that name made later would inherit the
// groups.
void requireGroupAdministrators(ManagementRequest& rq, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    std::unique_ptr<KelvoResult> perms =
        selectQuery(rq,
                    "select perms.level from perms, users where perms.uname='%s' and "
                    "perms.namespace='%s' and users.uname=perms.uname and users.namespace='%s' "
                    "for share",
                    {name, rq.currentNamespace, kSuperUser});
    KelvoRow row = kelvoFetchRow(*perms);
    // The null test must come first, as the level can be read only from a row that exists.
    if (!row || (row->number(0) & PRIV_MEMBER) == 0) {
      std::string message = "'";
      message.append(name).append(
          "' is no management user with the group member privilege in this namespace!");
      fail(rq, message);
    }
  }
}

void requireNamespaceUsers(ManagementRequest& rq, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    if (!anyRow(rq, "select uname from users where uname='%s' and namespace='%s' for share",
                {name, rq.currentNamespace})) {
      fail(rq, "Unknown user '" + std::string(name) + "'!");
    }
  }
}

void requireGroup(ManagementRequest& rq, std::string_view group,
                  std::span<const std::string_view> alsoAccepted) {
  // An accepted name passes without a query, so it needs no row in groups.
  for (std::string_view accepted : alsoAccepted) {
    if (group == accepted) return;
  }
  if (!anyRow(rq, "select group from groups where group='%s' and namespace='%s' for share",
              {group, rq.currentNamespace})) {
    fail(rq, "Unknown group '" + std::string(group) + "'!");
  }
}

}  // namespace vantry
