/*
 * Wraps the Engine interface in calls that take an integer handle and report failure as -1, null
 * or an empty optional, with the reason in lastError_. kelvoConnect() stores an engine and returns
 * its handle, through which the other database calls find it. kelvoQuery() translates and runs a
 * text and leaves a select's rows in pending_; kelvoStoreResult() takes them from there, and
 * kelvoFetchRow() walks them with the result's cursor. kelvoStreamQuery() hands the rows straight
 * to the caller instead.
 */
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
  // A variable that is set but empty counts as unset.
  return path && *path ? path : "/etc/kelvo.conf";
}

std::optional<std::string> kelvoGetCharConf(KelvoClient& kelvo, std::string_view section,
                                            std::string_view key) {
  std::string path = kelvoConfigPath();
  IniValue item = readIniValue(path, section, key);
  switch (item.status) {
    case IniLookup::Found:
      return item.value;
    case IniLookup::NoFile:
      kelvo.lastError_ = unreadable(path, item.error);
      break;
    case IniLookup::NoItem:
      kelvo.lastError_ =
          "No item " + std::string(key) + " in section [" + std::string(section) + "] of " + path;
      break;
  }
  return std::nullopt;
}

// A missing entry selects Des, but an unreadable file is an error, so a file that cannot be opened
// is not mistaken for one without the entry.
std::optional<PasswordScheme> kelvoPasswordScheme(KelvoClient& kelvo) {
  std::string path = kelvoConfigPath();
  IniValue item = readIniValue(path, "vantry", "password_scheme");
  switch (item.status) {
    case IniLookup::NoItem:
      return PasswordScheme::Des;
    case IniLookup::NoFile:
      kelvo.lastError_ = unreadable(path, item.error);
      return std::nullopt;
    case IniLookup::Found:
      break;
  }
  std::optional<PasswordScheme> scheme = passwordSchemeNamed(item.value);
  if (!scheme) {
    kelvo.lastError_ = "Unknown password_scheme '" + item.value + "' in section [vantry] of " +
                       path + ": use " + std::string(kPasswordSchemeNames);
  }
  return scheme;
}

int kelvoConnect(KelvoClient& kelvo, std::string_view host) {
  if (host.empty()) {
    kelvo.lastError_ = "No database host given";
    return -1;
  }
  // The program runs in /tmp (and the setup command wherever it is started),
  // so a relative folder would point somewhere else for each of them.
  if (!isServerHost(host) && !host.starts_with('/')) {
    kelvo.lastError_ = "auth_host must be an absolute folder path or a postgresql:// URI, not '" +
                       std::string(host) + "'";
    return -1;
  }
  std::unique_ptr<Engine> engine = isServerHost(host) ? connectPostgres(host, kelvo.lastError_)
                                                      : connectSqlite(host, kelvo.lastError_);
  if (!engine) return -1;
  kelvo.connections_.push_back(std::move(engine));
  // The handle is the engine's index: 0 for the first connection, 1 for the second. Removing or
  // reordering elements would make handles already given out point at other engines.
  return static_cast<int>(kelvo.connections_.size() - 1);
}

// Also catches the -1 of a failed kelvoConnect() that a caller passes on. The engine stays owned
// by connections_.
Engine* kelvoEngine(KelvoClient& kelvo, int sock) {
  if (sock < 0 || static_cast<std::size_t>(sock) >= kelvo.connections_.size()) {
    kelvo.lastError_ = "Not connected to a database";
    return nullptr;
  }
  return kelvo.connections_[static_cast<std::size_t>(sock)].get();
}

namespace {

// errorMessage() describes the engine's last failure, so it is copied at once, before another call
// can replace it.
int outcome(bool ok, const Engine& engine, std::string& lastError) {
  if (ok) return 0;
  lastError = engine.errorMessage();
  return -1;
}

// Turns DialectError into an error text and an empty result; other exceptions pass through.
std::optional<TranslatedQuery> translated(std::string_view text, char prefix, std::string& error) {
  try {
    return translateQuery(text, prefix);
  } catch (const DialectError& e) {
    error = "Query not understood: " + e.message;
    return std::nullopt;
  }
}

}  // namespace

int kelvoSelectDB(KelvoClient& kelvo, int sock, std::string_view name) {
  Engine* db = kelvoEngine(kelvo, sock);
  if (!db) return -1;
  return outcome(db->selectDatabase(name), *db, kelvo.lastError_);
}

int kelvoCreateDB(KelvoClient& kelvo, int sock, std::string_view name) {
  Engine* db = kelvoEngine(kelvo, sock);
  if (!db) return -1;
  return outcome(db->createDatabase(name), *db, kelvo.lastError_);
}

int kelvoQuery(KelvoClient& kelvo, int sock, std::string_view text) {
  // Dropped before anything can fail, so that kelvoStoreResult() cannot return an earlier select's
  // rows after a failed query.
  kelvo.pending_.reset();
  Engine* db = kelvoEngine(kelvo, sock);
  if (!db) return -1;
  std::optional<TranslatedQuery> statement =
      translated(text, db->placeholderPrefix(), kelvo.lastError_);
  if (!statement) return -1;
  std::vector<StoredRow> rows;
  if (!db->execute(*statement, rows)) return outcome(false, *db, kelvo.lastError_);
  // A select without matches still sets pending_, to an empty list, and so gives a result of 0
  // rows. After other statements pending_ stays empty and there is no result to store.
  if (statement->kind == StatementKind::Select) kelvo.pending_ = std::move(rows);
  return 0;
}

std::unique_ptr<RowStream> kelvoStreamQuery(KelvoClient& kelvo, int sock, std::string_view text) {
  kelvo.pending_.reset();
  Engine* db = kelvoEngine(kelvo, sock);
  if (!db) return nullptr;
  std::optional<TranslatedQuery> statement =
      translated(text, db->placeholderPrefix(), kelvo.lastError_);
  if (!statement) return nullptr;
  // Checked before the engine is called, so a refused insert, update or delete has not run.
  if (statement->kind != StatementKind::Select) {
    kelvo.lastError_ = "Only a select gives rows";
    return nullptr;
  }
  std::unique_ptr<RowStream> rows = db->stream(*statement);
  if (!rows) kelvo.lastError_ = db->errorMessage();
  return rows;
}

std::unique_ptr<KelvoResult> kelvoStoreResult(KelvoClient& kelvo) {
  if (!kelvo.pending_) {
    kelvo.lastError_ = "No result to store";
    return nullptr;
  }
  auto result = std::make_unique<KelvoResult>(std::move(*kelvo.pending_));
  // Moving the rows out leaves the optional engaged; without the reset a second call would return
  // a result instead of an error.
  kelvo.pending_.reset();
  return result;
}

std::size_t kelvoNumRows(const KelvoResult& result) {
  return result.rows_.size();
}

// The row belongs to the result and must not be used after the result is gone.
KelvoRow kelvoFetchRow(KelvoResult& result) {
  return result.cursor_ < result.rows_.size() ? &result.rows_[result.cursor_++] : nullptr;
}

// The position is not checked: one at or past the row count makes the next fetch return null, and
// 0 starts over.
void kelvoDataSeek(KelvoResult& result, std::size_t position) {
  result.cursor_ = position;
}

int kelvoBegin(KelvoClient& kelvo, int sock) {
  Engine* db = kelvoEngine(kelvo, sock);
  return db ? outcome(db->begin(), *db, kelvo.lastError_) : -1;
}

int kelvoBeginRead(KelvoClient& kelvo, int sock) {
  Engine* db = kelvoEngine(kelvo, sock);
  return db ? outcome(db->beginRead(), *db, kelvo.lastError_) : -1;
}

int kelvoCommit(KelvoClient& kelvo, int sock) {
  Engine* db = kelvoEngine(kelvo, sock);
  return db ? outcome(db->commit(), *db, kelvo.lastError_) : -1;
}

int kelvoRollback(KelvoClient& kelvo, int sock) {
  Engine* db = kelvoEngine(kelvo, sock);
  return db ? outcome(db->rollback(), *db, kelvo.lastError_) : -1;
}

// Meaningful right after a failed call; the success paths here do not clear the text.
const std::string& kelvoGetErrMsg(const KelvoClient& kelvo) {
  return kelvo.lastError_;
}

bool isServerHost(std::string_view host) {
  return host.starts_with("postgresql://") || host.starts_with("postgres://");
}

}  // namespace vantry
