#include "client/kelvo.h"

#include <cstdlib>
#include <cstring>

#include "client/ini.h"

namespace vantry {
namespace {

std::string unreadable(const std::string& path, int error) {
  return "Cannot read the configuration file " + path + ": " + std::strerror(error);
}

}  // namespace

std::string kelvoConfigPath() {
  const char* path = std::getenv("KELVO_CONF");
  return path && *path ? path : "/etc/kelvo.conf";
}

std::optional<std::string> KelvoClient::getCharConf(std::string_view section,
                                                    std::string_view key) {
  std::string path = kelvoConfigPath();
  IniValue item = readIniValue(path, section, key);
  switch (item.status) {
    case IniLookup::Found:
      return item.value;
    case IniLookup::NoFile:
      lastError_ = unreadable(path, item.error);
      break;
    case IniLookup::NoItem:
      lastError_ =
          "No item " + std::string(key) + " in section [" + std::string(section) + "] of " + path;
      break;
  }
  return std::nullopt;
}

std::optional<PasswordScheme> KelvoClient::passwordScheme() {
  std::string path = kelvoConfigPath();
  IniValue item = readIniValue(path, "vantry", "password_scheme");
  switch (item.status) {
    case IniLookup::NoItem:
      return PasswordScheme::Des;
    case IniLookup::NoFile:
      lastError_ = unreadable(path, item.error);
      return std::nullopt;
    case IniLookup::Found:
      break;
  }
  std::optional<PasswordScheme> scheme = passwordSchemeNamed(item.value);
  if (!scheme) {
    lastError_ = "Unknown password_scheme '" + item.value + "' in section [vantry] of " + path +
                 ": use " + std::string(kPasswordSchemeNames);
  }
  return scheme;
}

int KelvoClient::connect(std::string_view host) {
  if (host.empty()) {
    lastError_ = "No database host given";
    return -1;
  }
  // The program runs in /tmp (and the setup command wherever it is started),
  // so a relative folder would point somewhere else for each of them.
  if (!isServerHost(host) && !host.starts_with('/')) {
    lastError_ = "auth_host must be an absolute folder path or a postgresql:// URI, not '" +
                 std::string(host) + "'";
    return -1;
  }
  std::unique_ptr<Engine> engine =
      isServerHost(host) ? connectPostgres(host, lastError_) : connectSqlite(host, lastError_);
  if (!engine) return -1;
  connections_.push_back(std::move(engine));
  return static_cast<int>(connections_.size() - 1);
}

Engine* KelvoClient::engine(int sock) {
  if (sock < 0 || static_cast<std::size_t>(sock) >= connections_.size()) {
    lastError_ = "Not connected to a database";
    return nullptr;
  }
  return connections_[static_cast<std::size_t>(sock)].get();
}

namespace {

int outcome(bool ok, const Engine& engine, std::string& lastError) {
  if (ok) return 0;
  lastError = engine.errorMessage();
  return -1;
}

}  // namespace

int KelvoClient::selectDB(int sock, std::string_view name) {
  Engine* db = engine(sock);
  if (!db) return -1;
  return outcome(db->selectDatabase(name), *db, lastError_);
}

namespace {

std::optional<TranslatedQuery> translated(std::string_view text, char prefix, std::string& error) {
  try {
    return translateQuery(text, prefix);
  } catch (const DialectError& e) {
    error = "Query not understood: " + e.message;
    return std::nullopt;
  }
}

}  // namespace

int KelvoClient::query(int sock, std::string_view text) {
  pending_.reset();
  Engine* db = engine(sock);
  if (!db) return -1;
  std::optional<TranslatedQuery> statement = translated(text, db->placeholderPrefix(), lastError_);
  if (!statement) return -1;
  std::vector<StoredRow> rows;
  if (!db->execute(*statement, rows)) return outcome(false, *db, lastError_);
  if (statement->kind == StatementKind::Select) pending_ = std::move(rows);
  return 0;
}

std::unique_ptr<RowStream> KelvoClient::streamQuery(int sock, std::string_view text) {
  pending_.reset();
  Engine* db = engine(sock);
  if (!db) return nullptr;
  std::optional<TranslatedQuery> statement = translated(text, db->placeholderPrefix(), lastError_);
  if (!statement) return nullptr;
  if (statement->kind != StatementKind::Select) {
    lastError_ = "Only a select gives rows";
    return nullptr;
  }
  std::unique_ptr<RowStream> rows = db->stream(*statement);
  if (!rows) lastError_ = db->errorMessage();
  return rows;
}

std::unique_ptr<KelvoResult> KelvoClient::storeResult() {
  if (!pending_) {
    lastError_ = "No result to store";
    return nullptr;
  }
  auto result = std::make_unique<KelvoResult>(std::move(*pending_));
  pending_.reset();
  return result;
}

int KelvoClient::begin(int sock) {
  Engine* db = engine(sock);
  return db ? outcome(db->begin(), *db, lastError_) : -1;
}

int KelvoClient::commit(int sock) {
  Engine* db = engine(sock);
  return db ? outcome(db->commit(), *db, lastError_) : -1;
}

int KelvoClient::rollback(int sock) {
  Engine* db = engine(sock);
  return db ? outcome(db->rollback(), *db, lastError_) : -1;
}

bool isServerHost(std::string_view host) {
  return host.starts_with("postgresql://") || host.starts_with("postgres://");
}

}  // namespace vantry
