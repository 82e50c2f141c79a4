#include "gate/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "client/engine.h"
#include "client/names.h"
#include "client/schema.h"
#include "policy/paths.h"

namespace vantry::gate {
namespace {

constexpr std::string_view kAreas =
    "select name, url from areas where namespace='%s' order by name";

constexpr std::string_view kFactsFunction = "SELECT * FROM vantry_gate_facts(%1, %2, %3)";

// How a connection reads the facts, the best its database offers.
enum class FactsForm {
  Function,     // PostgreSQL: the function `vantry-setup init` made, its plan kept by the server
  Query,        // the same query, planned at each request
  Unversioned,  // a database `vantry-setup init` has not brought up to date
};

std::string placeholder(char prefix, char number) {
  return std::string{prefix, number};
}

std::string factsStatement(char prefix, FactsForm form) {
  std::string ns = placeholder(prefix, '1');
  std::string area = placeholder(prefix, '2');
  std::string user = placeholder(prefix, '3');
  if (form != FactsForm::Function) {
    return gateFactsQuery(ns, area, user, form == FactsForm::Query);
  }
  std::string sql(kFactsFunction);
  for (auto [code, value] : {std::pair{"%1", &ns}, {"%2", &area}, {"%3", &user}}) {
    sql.replace(sql.find(code), 2, *value);
  }
  return sql;
}

// Tries each form on the connection, outside any transaction.
FactsForm bestFactsForm(Session& db) {
  char prefix = db.engine().placeholderPrefix();
  for (FactsForm form : {FactsForm::Function, FactsForm::Query}) {
    if (form == FactsForm::Function && prefix != '$') continue;  // the server engine only
    try {
      db.rows(db.prepareNative(factsStatement(prefix, form), 3), {"", "", ""});
      return form;
    } catch (const DatabaseError&) {
    }
  }
  return FactsForm::Unversioned;
}

}  // namespace

// The statements of one connection, translated for its engine.
struct Store::Statements {
  Statements(Session& db, FactsForm form)
      : versioned(form != FactsForm::Unversioned),
        areas(db.prepare(kAreas)),
        facts(db.prepareNative(factsStatement(db.engine().placeholderPrefix(), form), 3)) {}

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
  statements_ = std::make_unique<Statements>(db, bestFactsForm(db));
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
