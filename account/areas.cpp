/*
 * Finds the areas of a namespace that would let a user in. One query collects the ACL entries of
 * all areas into a map keyed by area name; a second walks the areas and puts each one's facts
 * through the policy decision, once per HTTP method. The map must be complete before the second
 * query starts, because its callback looks the facts up there.
 */
#include "account/areas.h"

#include <map>

#include "client/session.h"
#include "policy/methods.h"

namespace vantry::account {
namespace {

// Each entry of every area of the namespace, with whether its group exists
// and whether the user is a member of it: what the gate reads for one area.
constexpr std::string_view kEntries =
    "select area_acl.name, area_acl.offset, area_acl.group, area_acl.acl,"
    " (select count(*) from groups"
    "   where groups.namespace = area_acl.namespace and groups.group = area_acl.group),"
    " (select count(*) from group_members"
    "   where group_members.namespace = area_acl.namespace"
    "   and group_members.group = area_acl.group and group_members.uname = '%s')"
    " from area_acl where area_acl.namespace = '%s'"
    " order by area_acl.name, area_acl.offset, area_acl.group, area_acl.acl";

}  // namespace

std::vector<std::string_view> admittedMethods(const policy::AreaFacts& area) {
  std::vector<std::string_view> methods;
  for (std::string_view method : policy::httpMethods()) {
    // The credentials callback answers Right without looking at a password, so the result says
    // what the area would do after a successful sign-in, not that one took place.
    policy::Decision decision =
        policy::decide(area, method, [] { return policy::Credentials::Right; });
    if (decision.status == 200) methods.push_back(method);
  }
  return methods;
}

std::vector<AdmittingArea> areasAdmitting(Session& db, std::string_view ns, std::string_view user) {
  std::map<std::string, policy::AreaFacts> facts;
  // The user comes before the namespace because the membership subquery holds the first '%s' of
  // the text.
  db.forEachRow(kEntries, {user, ns}, [&](const StoredRow& row) {
    policy::AreaFacts& area = facts[row.at(0)];
    area.entries.push_back(
        {row.number(1), row.at(2), row.at(3), row.number(4) > 0, row.number(5) > 0});
  });

  std::vector<AdmittingArea> admitting;
  db.forEachRow("select name, url from areas where namespace='%s' order by name", {ns},
                [&](const StoredRow& row) {
                  // An area without ACL entries has no key yet; the lookup creates empty facts,
                  // and the policy decides on those too.
                  policy::AreaFacts& area = facts[row.at(0)];
                  std::vector<std::string_view> methods = admittedMethods(area);
                  if (methods.empty()) return;
                  // Compared before the list is moved into the result below.
                  bool every = methods.size() == policy::httpMethods().size();
                  admitting.push_back({row.at(0), row.at(1), std::move(methods), every});
                });
  return admitting;
}

}  // namespace vantry::account
