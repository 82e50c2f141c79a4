#include "gate/store.h"

#include <cstdlib>

namespace vantry::gate {
namespace {

// Written with "$n" placeholders; run() swaps in the engine's prefix.
constexpr std::string_view kNamespaceExists = "SELECT 1 FROM namespaces WHERE namespace = $1";
constexpr std::string_view kAreas =
    "SELECT name, url FROM areas WHERE namespace = $1 ORDER BY name";
constexpr std::string_view kEntries =
    "SELECT a.\"offset\", a.\"group\", a.acl,"
    " (SELECT count(*) FROM \"groups\" g"
    "   WHERE g.namespace = a.namespace AND g.\"group\" = a.\"group\"),"
    " (SELECT count(*) FROM group_members m"
    "   WHERE m.namespace = a.namespace AND m.\"group\" = a.\"group\" AND m.uname = $3)"
    " FROM area_acl a WHERE a.namespace = $1 AND a.name = $2"
    " ORDER BY a.\"offset\", a.\"group\", a.acl";
constexpr std::string_view kStoredHash =
    "SELECT passwd FROM users WHERE namespace = $1 AND uname = $2";

long numberOf(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

}  // namespace

Store::Store(std::string host) : host_(std::move(host)) {}
Store::~Store() = default;

bool Store::connect(std::string& error) {
  if (engine_) return true;
  std::unique_ptr<Engine> engine =
      isServerHost(host_) ? connectPostgres(host_, error) : connectSqlite(host_, error);
  if (!engine) return false;
  if (!engine->selectDatabase("quillon")) {
    error = engine->errorMessage();
    return false;
  }
  engine_ = std::move(engine);
  return true;
}

bool Store::run(std::string_view sql, std::initializer_list<std::string_view> params,
                std::vector<StoredRow>& rows) {
  TranslatedQuery query{StatementKind::Select, std::string(sql), {}};
  for (char& c : query.sql) {
    if (c == '$') c = engine_->placeholderPrefix();
  }
  for (std::string_view param : params) query.params.emplace_back(std::string(param));
  return engine_->executeRepeated(query, rows);
}

bool Store::readFacts(const Lookup& lookup, ReadResult& result) {
  std::vector<StoredRow> rows;
  if (!run(kNamespaceExists, {lookup.ns}, rows)) return false;
  if (rows.empty()) {
    result.status = ReadStatus::UnknownNamespace;
    return true;
  }

  rows.clear();
  if (!run(kAreas, {lookup.ns}, rows)) return false;
  std::vector<AreaUrl> areas;
  areas.reserve(rows.size());
  for (StoredRow& row : rows) areas.push_back({std::move(row.at(0)), std::move(row.at(1))});
  std::optional<std::size_t> covering = coveringArea(areas, lookup.site, lookup.path);
  result.status = ReadStatus::Ok;
  if (!covering) return true;

  AreaFacts area{areas[*covering].name, {}};
  rows.clear();
  if (!run(kEntries, {lookup.ns, area.name, lookup.user}, rows)) return false;
  for (StoredRow& row : rows) {
    area.entries.push_back({numberOf(row.at(0)), std::move(row.at(1)), std::move(row.at(2)),
                            numberOf(row.at(3)) > 0, numberOf(row.at(4)) > 0});
  }
  result.facts.area = std::move(area);

  if (!lookup.user.empty()) {
    rows.clear();
    if (!run(kStoredHash, {lookup.ns, lookup.user}, rows)) return false;
    if (!rows.empty()) result.facts.storedHash = std::move(rows.front().at(0));
  }
  return true;
}

ReadResult Store::read(const Lookup& lookup) {
  ReadResult result;
  if (!connect(result.error)) return result;
  bool ok = engine_->beginRead();
  ok = ok && readFacts(lookup, result);
  ok = ok && engine_->commit();
  if (!ok) {
    result = ReadResult{ReadStatus::DatabaseFailure, {}, engine_->errorMessage()};
    engine_.reset();
  }
  return result;
}

}  // namespace vantry::gate
