#include "gate/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "client/engine.h"
#include "client/names.h"
#include "policy/paths.h"

namespace vantry::gate {
namespace {

constexpr std::string_view kAreas =
    "select name, url from areas where namespace='%s' order by name";
constexpr std::string_view kVersion = "select version from areas_version";

// Every fact of a request in one statement, %1 the namespace, %2 the area and
// %3 the user: one row per entry of the area (one row without entries), each
// with the version of the areas, whether the namespace exists, the user's
// hash after a '=' (empty: no such user), and per entry whether its group
// exists and whether the user is a member of it. %V names the version.
constexpr std::string_view kFacts =
    "SELECT %V,"
    " (SELECT count(*) FROM namespaces n WHERE n.namespace = %1),"
    " (SELECT '=' || u.passwd FROM users u WHERE u.namespace = %1 AND u.uname = %3),"
    " e.\"offset\", e.\"group\", e.acl,"
    " (SELECT count(*) FROM \"groups\" g WHERE g.namespace = e.namespace AND g.\"group\" = "
    "e.\"group\"),"
    " (SELECT count(*) FROM group_members m WHERE m.namespace = e.namespace"
    "   AND m.\"group\" = e.\"group\" AND m.uname = %3)"
    " FROM (SELECT 1 AS one) d%J"
    " LEFT JOIN area_acl e ON e.namespace = %1 AND e.name = %2"
    " ORDER BY e.\"offset\", e.\"group\", e.acl";

// kFacts for the engine's placeholders; without a version on a database made
// before the areas had one.
std::string factsStatement(char placeholderPrefix, bool versioned) {
  std::string sql;
  for (std::size_t i = 0; i < kFacts.size(); ++i) {
    char code = kFacts[i] == '%' && i + 1 < kFacts.size() ? kFacts[i + 1] : '\0';
    if (code >= '1' && code <= '3') {
      sql += placeholderPrefix;
      sql += code;
    } else if (code == 'V') {
      sql += versioned ? "v.version" : "NULL";
    } else if (code == 'J') {
      if (versioned) sql += " LEFT JOIN areas_version v ON v.one = d.one";
    } else {
      sql += kFacts[i];
      continue;
    }
    ++i;
  }
  return sql;
}

}  // namespace

// The statements of one connection, translated for its engine.
struct Store::Statements {
  Statements(Session& db, bool versioned)
      : versioned(versioned),
        areas(db.prepare(kAreas)),
        facts(db.prepareNative(factsStatement(db.engine().placeholderPrefix(), versioned), 3)) {}

  bool versioned;
  RepeatedStatement areas;
  RepeatedStatement facts;
};

struct Store::FactRows {
  std::string version;  // empty when the database keeps none
  bool namespaceExists = false;
  std::optional<std::string> storedHash;
  std::shared_ptr<const policy::AreaIndex> index;
  std::optional<std::string> area;  // the covering area's name
  std::vector<policy::EntryRow> entries;
};

Store::Store(std::string host, std::shared_ptr<AreaCache> areas)
    : host_(std::move(host)), areas_(std::move(areas)) {
  if (!isServerHost(host_)) file_ = sqliteFilePath(host_, kDatabaseName);
}

Store::~Store() = default;

std::optional<Store::FileIdentity> Store::fileIdentity(std::string& error) const {
  struct stat info {};
  if (::stat(file_.c_str(), &info) != 0) {
    error = "the database file " + file_ + " is gone: " + std::strerror(errno);
    return std::nullopt;
  }
  return FileIdentity{info.st_dev, info.st_ino};
}

void Store::connect() {
  if (session_) return;
  Session db = openDatabase(host_);
  if (!file_.empty()) {
    std::string error;
    opened_ = fileIdentity(error);
    if (!opened_) throw DatabaseError(error);
  }
  bool versioned = true;
  try {
    db.rows(db.prepare(kVersion), {});
  } catch (const DatabaseError&) {
    // A database that `vantry-setup init` has not brought up to date: its
    // areas are read at every request.
    versioned = false;
  }
  statements_ = std::make_unique<Statements>(db, versioned);
  session_ = std::move(db);
}

void Store::disconnect() {
  statements_.reset();
  session_.reset();
  opened_.reset();
}

// A file put in the database's place (a restore) is opened anew; a file that
// is gone is a failure, as a server that is down is.
std::optional<std::string> Store::checkFile() {
  if (file_.empty()) return std::nullopt;
  std::string error;
  std::optional<FileIdentity> now = fileIdentity(error);
  if (!now) {
    disconnect();
    return error;
  }
  if (session_ && opened_ != now) disconnect();
  return std::nullopt;
}

Store::FactRows Store::readFactRows(const policy::Lookup& lookup, const IndexedAreas* areas) {
  FactRows facts;
  if (areas) {
    facts.index = areas->index;
    if (auto name = areas->index->covering(lookup.site, lookup.path)) facts.area = *name;
  }
  std::string_view area = facts.area ? std::string_view(*facts.area) : std::string_view();
  std::vector<StoredRow> rows = session_->rows(statements_->facts, {lookup.ns, area, lookup.user});
  if (rows.empty()) return facts;
  const StoredRow& first = rows.front();
  facts.version = first.at(0);
  facts.namespaceExists = first.number(1) > 0;
  if (!lookup.user.empty() && first.at(2).starts_with('=')) {
    facts.storedHash = first.at(2).substr(1);
  }
  if (!facts.area) return facts;
  for (StoredRow& row : rows) {
    if (row.at(3).empty()) continue;  // the row of an area without entries
    facts.entries.push_back({row.number(3), std::move(row.at(4)), std::move(row.at(5)),
                             row.number(6) > 0, row.number(7) > 0});
  }
  return facts;
}

// The areas and the facts from one view of the data; the index is shared
// when the database gives the areas a version.
Store::FactRows Store::readAreasAnew(const policy::Lookup& lookup) {
  Session& db = *session_;
  ScopedTransaction transaction(db, TransactionKind::Read);
  std::vector<policy::AreaUrl> areas;
  for (StoredRow& row : db.rows(statements_->areas, {lookup.ns})) {
    areas.push_back({std::move(row.at(0)), std::move(row.at(1))});
  }
  IndexedAreas indexed{"", std::make_shared<const policy::AreaIndex>(areas)};
  FactRows facts = readFactRows(lookup, &indexed);
  transaction.commit();
  if (!facts.version.empty() && facts.namespaceExists) {
    areas_->store(std::string(lookup.ns), {facts.version, facts.index});
  }
  return facts;
}

void Store::readFacts(const policy::Lookup& lookup, policy::ReadResult& result) {
  std::optional<IndexedAreas> known = areas_->find(lookup.ns);
  std::optional<FactRows> facts;
  if (known) {
    facts = readFactRows(lookup, &*known);
    if (facts->version != known->version) facts.reset();
  }
  if (!facts) {
    std::unique_lock rebuilding(areas_->rebuilding(), std::defer_lock);
    if (statements_->versioned) rebuilding.lock();
    // Another worker may have read them meanwhile.
    std::optional<IndexedAreas> fresher = areas_->find(lookup.ns);
    if (fresher && (!known || fresher->version != known->version)) {
      facts = readFactRows(lookup, &*fresher);
      if (facts->version != fresher->version) facts.reset();
    }
    if (!facts) facts = readAreasAnew(lookup);
  }

  if (!facts->namespaceExists) {
    result.status = policy::ReadStatus::UnknownNamespace;
    return;
  }
  result.status = policy::ReadStatus::Ok;
  result.facts.storedHash = std::move(facts->storedHash);
  if (facts->area) result.facts.area = policy::AreaFacts{*facts->area, std::move(facts->entries)};
}

policy::ReadResult Store::read(const policy::Lookup& lookup) {
  policy::ReadResult result;
  try {
    if (std::optional<std::string> gone = checkFile()) {
      return policy::ReadResult{policy::ReadStatus::DatabaseFailure, {}, *gone};
    }
    connect();
    readFacts(lookup, result);
  } catch (const DatabaseError& e) {
    // The connection may be broken: the next read connects anew.
    disconnect();
    return policy::ReadResult{policy::ReadStatus::DatabaseFailure, {}, e.what()};
  }
  return result;
}

}  // namespace vantry::gate
