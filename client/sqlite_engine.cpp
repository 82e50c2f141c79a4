// The embedded engine: SQLite, one file per database in the host directory.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "client/engine.h"

namespace vantry {
namespace {

// How long a statement waits for another connection's lock before it fails as busy.
constexpr int kBusyTimeoutMs = 10000;

struct SqliteCloser {
  // The v2 call accepts a connection that still has unfinalized statements, such as those of a
  // stream in use, and puts off the real close until the last is finalized.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// A database name becomes a file name: keep it to one plain path component.
bool isPlainName(std::string_view name) {
  // An empty name would give the file name ".db".
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // With no dot or slash allowed, names such as ".." or "a/b" cannot lead out of the directory.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Holds at most one open connection, which selectDatabase or createDatabase must set before a
// query can run. Failures come back as false or null with the reason left in error_, except that a
// stream already handed out throws from next(). Queries are prepared afresh by execute and stream,
// while executeRepeated keeps its statements in prepared_ for as long as this database stays
// selected.
class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(std::string directory) : directory_(std::move(directory)) {}

  char placeholderPrefix() const override { return '?'; }

  // Without the create flag a missing file is an error, not a new empty database.
  bool selectDatabase(std::string_view name) override { return open(name, SQLITE_OPEN_READWRITE); }

  bool createDatabase(std::string_view name) override {
    return open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  }

  // Rows are appended to `rows`, and those read before a failure stay there. Only the first
  // statement of the text runs, since the prepare call is given no place to report the rest;
  // several statements need executeScript.
  bool execute(const TranslatedQuery& query, std::vector<StoredRow>& rows) override {
    if (!requireOpen()) return false;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), query.sql.c_str(), static_cast<int>(query.sql.size()), &raw,
                           nullptr) != SQLITE_OK) {
      return failWithDb();
    }
    StatementHandle stmt(raw);
    if (!bind(stmt.get(), query.params)) return failWithDb();
    for (;;) {
      int rc = sqlite3_step(stmt.get());
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return failWithDb();
      rows.push_back(readRow(stmt.get()));
    }
  }

  // Steps the statement as the page asks for rows: a list of many thousand
  // names is never held whole. The first row is read here, so that a failing
  // select is reported as any other.
  std::unique_ptr<RowStream> stream(const TranslatedQuery& query) override {
    if (!requireOpen()) return nullptr;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), query.sql.c_str(), static_cast<int>(query.sql.size()), &raw,
                           nullptr) != SQLITE_OK) {
      failWithDb();
      return nullptr;
    }
    // The rows keep the values the statement is bound to (bound without a
    // copy) for as long as it is stepped.
    auto rows = std::make_unique<SteppedRows>(db_.get(), StatementHandle(raw), query.params);
    // Binds from the stream's own copy of the parameters, because `query` may be gone while the
    // page is still stepping. On failure the message is copied into error_ before `rows` is
    // destroyed and its statement finalized.
    if (!bind(rows->statement(), rows->params()) || !rows->start()) {
      failWithDb();
      return nullptr;
    }
    return rows;
  }

  bool executeScript(std::string_view sql) override {
    if (!requireOpen()) return false;
    // sqlite3_exec needs a terminated string, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The message is allocated by SQLite: it is copied first and then freed, and freeing null
      // does nothing.
      error_ = message ? message : sqlite3_errmsg(db_.get());
      sqlite3_free(message);
      return false;
    }
    return true;
  }

  bool executeRepeated(const TranslatedQuery& query, std::vector<StoredRow>& rows) override {
    if (!requireOpen()) return false;
    sqlite3_stmt* stmt = preparedStatement(query.sql);
    if (!stmt) return failWithDb();
    // Reset whatever the outcome: a statement left mid-way keeps its read
    // transaction open.
    struct Resetter {
      sqlite3_stmt* stmt;
      ~Resetter() {
        sqlite3_reset(stmt);
        // The text bindings point into query.params, which belongs to the caller; a statement kept
        // for later must not hold on to them after this call.
        sqlite3_clear_bindings(stmt);
      }
    } resetter{stmt};
    if (!bind(stmt, query.params)) return failWithDb();
    for (;;) {
      int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return failWithDb();
      rows.push_back(readRow(stmt));
    }
  }

  // Takes the write lock at once, so the wait for another writer happens here. With a plain BEGIN,
  // two transactions that had both read could each block the other's step up to writing, and one
  // would fail.
  bool begin() override { return executeScript("BEGIN IMMEDIATE"); }
  bool beginRead() override { return executeScript("BEGIN"); }
  bool commit() override { return executeScript("COMMIT"); }
  bool rollback() override { return executeScript("ROLLBACK"); }

  const std::string& errorMessage() const override { return error_; }

 private:
  // Opens the new connection aside and replaces db_ only on success, so a bad name or a missing
  // file leaves the earlier database selected.
  bool open(std::string_view name, int flags) {
    if (!isPlainName(name)) {
      error_ = "Bad database name '" + std::string(name) + "'";
      return false;
    }
    std::string path = sqliteFilePath(directory_, name);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    // Owned before the result is checked, because SQLite usually gives a handle even when opening
    // fails, and that handle must be closed too. It is null when there was no memory for it, hence
    // sqlite3_errstr below.
    SqliteHandle db(raw);
    if (rc != SQLITE_OK) {
      error_ = "Cannot open database '" + std::string(name) + "' (" + path +
               "): " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
      return false;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    sqlite3_extended_result_codes(db.get(), 1);
    // Kept statements belong to the old connection; left in the map, the same SQL text would go on
    // running against the old database.
    prepared_.clear();
    db_ = std::move(db);
    return true;
  }

  // The statement kept for `sql`, prepared on first use.
  sqlite3_stmt* preparedStatement(const std::string& sql) {
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) return found->second.get();
    sqlite3_stmt* raw = nullptr;
    // The SQL text is the key, so texts that differ only in a literal each add a statement that
    // stays until another database is opened. The flag tells SQLite that the statement will be
    // kept for long.
    if (sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
      return nullptr;
    }
    return prepared_.emplace(sql, StatementHandle(raw)).first->second.get();
  }

  bool requireOpen() {
    if (db_) return true;
    error_ = "No database selected";
    return false;
  }

  bool failWithDb() {
    error_ = sqlite3_errmsg(db_.get());
    return false;
  }

  bool bind(sqlite3_stmt* stmt, const std::vector<QueryParam>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
      // SQLite counts parameters from 1: params[0] goes to index 1.
      int index = static_cast<int>(i + 1);
      int rc;
      if (const auto* text = std::get_if<std::string>(&params[i])) {
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so `params` must stay
        // alive and unchanged until the statement is done or its bindings are cleared.
        rc = sqlite3_bind_text(stmt, index, text->data(), static_cast<int>(text->size()),
                               SQLITE_STATIC);
      } else {
        rc = sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(params[i]));
      }
      if (rc != SQLITE_OK) return false;
    }
    return true;
  }

  // The statement must be bound before start(), and start() must succeed before next() is called.
  // state_ holds the result of the latest step.
  class SteppedRows final : public RowStream {
   public:
    SteppedRows(sqlite3* db, StatementHandle stmt, std::vector<QueryParam> params)
        : db_(db), stmt_(std::move(stmt)), params_(std::move(params)) {}

    sqlite3_stmt* statement() const { return stmt_.get(); }
    const std::vector<QueryParam>& params() const { return params_; }

    bool start() {
      state_ = sqlite3_step(stmt_.get());
      return state_ == SQLITE_ROW || state_ == SQLITE_DONE;
    }

    // For two rows, the first call hands out the row start() stepped to, the second steps to the
    // other, and the third steps to the end and gives null. Later calls give null without
    // stepping, as another step would run the query again. The returned row is overwritten by the
    // next call.
    const StoredRow* next() override {
      if (state_ == SQLITE_ROW && fresh_) {
        fresh_ = false;
      } else if (state_ == SQLITE_ROW) {
        state_ = sqlite3_step(stmt_.get());
      }
      if (state_ == SQLITE_DONE) return nullptr;
      if (state_ != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db_));
      readRowInto(stmt_.get(), row_);
      return &row_;
    }

   private:
    sqlite3* db_;
    StatementHandle stmt_;
    std::vector<QueryParam> params_;
    int state_ = SQLITE_DONE;
    bool fresh_ = true;  // the row start() read is not handed out yet
    StoredRow row_;      // reused, so its texts keep their storage
  };

  static void readRowInto(sqlite3_stmt* stmt, StoredRow& row) {
    int columns = sqlite3_column_count(stmt);
    row.resize(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // The text is asked for before its size, since asking may convert the value and
      // sqlite3_column_bytes then counts the converted bytes. SQL NULL gives a null pointer and
      // becomes an empty string.
      const unsigned char* text = sqlite3_column_text(stmt, c);
      int size = sqlite3_column_bytes(stmt, c);
      row[static_cast<std::size_t>(c)].assign(text ? reinterpret_cast<const char*>(text) : "",
                                              text ? static_cast<std::size_t>(size) : 0);
    }
  }

  // Builds a fresh row for callers that keep it, with NULL treated as in readRowInto.
  static StoredRow readRow(sqlite3_stmt* stmt) {
    int columns = sqlite3_column_count(stmt);
    StoredRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      int size = sqlite3_column_bytes(stmt, c);
      row.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                       text ? static_cast<std::size_t>(size) : 0);
    }
    return row;
  }

  std::string directory_;
  SqliteHandle db_;
  // Declared after the connection, so that the statements are finalized first.
  std::unordered_map<std::string, StatementHandle> prepared_;
  std::string error_;
};

}  // namespace

// "/srv/data" and "app" give "/srv/data/app.db". The name is not checked here; open() does that
// before it calls.
std::string sqliteFilePath(std::string_view directory, std::string_view name) {
  return std::string(directory) + "/" + std::string(name) + ".db";
}

// Checks only that the host is an existing directory; no database file is opened until one is
// selected or created.
std::unique_ptr<Engine> connectSqlite(std::string_view host, std::string& error) {
  std::string directory(host);
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) {
    error = "Cannot reach database host '" + directory + "': " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = "Cannot reach database host '" + directory + "': not a directory";
    return nullptr;
  }
  return std::make_unique<SqliteEngine>(std::move(directory));
}

}  // namespace vantry
