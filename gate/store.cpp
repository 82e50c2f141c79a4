#include "gate/store.h"

#include <vector>

#include "policy/paths.h"

namespace vantry::gate {
namespace {

constexpr std::string_view kNamespaceExists =
    "select namespace from namespaces where namespace='%s'";
constexpr std::string_view kAreas =
    "select name, url from areas where namespace='%s' order by name";
// Each entry of the area, with whether its group exists and whether the
// request's user is a member of it.
constexpr std::string_view kEntries =
    "select area_acl.offset, area_acl.group, area_acl.acl,"
    " (select count(*) from groups"
    "   where groups.namespace = area_acl.namespace and groups.group = area_acl.group),"
    " (select count(*) from group_members"
    "   where group_members.namespace = area_acl.namespace"
    "   and group_members.group = area_acl.group and group_members.uname = '%s')"
    " from area_acl where area_acl.namespace = '%s' and area_acl.name = '%s'"
    " order by area_acl.offset, area_acl.group, area_acl.acl";
constexpr std::string_view kStoredHash =
    "select passwd from users where namespace='%s' and uname='%s'";

}  // namespace

// The statements of one connection, translated for its engine.
struct Store::Statements {
  explicit Statements(Session& db)
      : namespaceExists(db.prepare(kNamespaceExists)),
        areas(db.prepare(kAreas)),
        entries(db.prepare(kEntries)),
        storedHash(db.prepare(kStoredHash)) {}

  RepeatedStatement namespaceExists;
  RepeatedStatement areas;
  RepeatedStatement entries;
  RepeatedStatement storedHash;
};

Store::Store(std::string host) : host_(std::move(host)) {}
Store::~Store() = default;

void Store::connect() {
  if (session_) return;
  Session db = openDatabase(host_);
  statements_ = std::make_unique<Statements>(db);
  session_ = std::move(db);
}

void Store::readFacts(const policy::Lookup& lookup, policy::ReadResult& result) {
  Session& db = *session_;
  if (db.rows(statements_->namespaceExists, {lookup.ns}).empty()) {
    result.status = policy::ReadStatus::UnknownNamespace;
    return;
  }

  std::vector<policy::AreaUrl> areas;
  for (StoredRow& row : db.rows(statements_->areas, {lookup.ns})) {
    areas.push_back({std::move(row.at(0)), std::move(row.at(1))});
  }
  std::optional<std::size_t> covering = policy::coveringArea(areas, lookup.site, lookup.path);
  result.status = policy::ReadStatus::Ok;
  if (!covering) return;

  policy::AreaFacts area{areas[*covering].name, {}};
  for (StoredRow& row : db.rows(statements_->entries, {lookup.user, lookup.ns, area.name})) {
    area.entries.push_back({row.number(0), std::move(row.at(1)), std::move(row.at(2)),
                            row.number(3) > 0, row.number(4) > 0});
  }
  result.facts.area = std::move(area);

  if (!lookup.user.empty()) {
    std::vector<StoredRow> hash = db.rows(statements_->storedHash, {lookup.ns, lookup.user});
    if (!hash.empty()) result.facts.storedHash = std::move(hash.front().at(0));
  }
}

policy::ReadResult Store::read(const policy::Lookup& lookup) {
  policy::ReadResult result;
  try {
    connect();
    ScopedTransaction transaction(*session_, TransactionKind::Read);
    readFacts(lookup, result);
    transaction.commit();
  } catch (const DatabaseError& e) {
    // The connection may be broken: the next read connects anew.
    statements_.reset();
    session_.reset();
    return policy::ReadResult{policy::ReadStatus::DatabaseFailure, {}, e.what()};
  }
  return result;
}

}  // namespace vantry::gate
