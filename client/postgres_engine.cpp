// The server engine: PostgreSQL through libpq.
//
// libpq and the twenty-odd libraries it pulls in cost several milliseconds at
// every process start, which a CGI pays on every request. So the program is
// not linked with it: the library is loaded here, only when the configuration
// names a server. libpq-fe.h gives the types of the functions we look up.
#include <libpq-fe.h>

#include <string>

#include "client/engine.h"
#include "client/shared_library.h"

namespace vantry {
namespace {

constexpr const char* kLibraryName = "libpq.so.5";
// Seconds to wait for the server before the request ends with the error page.
constexpr const char* kConnectTimeout = "5";

std::string_view lockClause(RowLock lock) {
  switch (lock) {
    case RowLock::Share:
      return " FOR SHARE";
    case RowLock::Update:
      return " FOR UPDATE";
    case RowLock::None:
      break;
  }
  return "";
}

// The libpq functions the engine calls, looked up by name.
struct Libpq {
  LibraryHandle handle;
  decltype(&PQconninfoParse) conninfoParse = nullptr;
  decltype(&PQconninfoFree) conninfoFree = nullptr;
  decltype(&PQfreemem) freemem = nullptr;
  decltype(&PQconnectdbParams) connectdbParams = nullptr;
  decltype(&PQstatus) status = nullptr;
  decltype(&PQerrorMessage) errorMessage = nullptr;
  decltype(&PQsetNoticeProcessor) setNoticeProcessor = nullptr;
  decltype(&PQfinish) finish = nullptr;
  decltype(&PQexec) exec = nullptr;
  decltype(&PQexecParams) execParams = nullptr;
  decltype(&PQresultStatus) resultStatus = nullptr;
  decltype(&PQresultErrorField) resultErrorField = nullptr;
  decltype(&PQresultErrorMessage) resultErrorMessage = nullptr;
  decltype(&PQntuples) ntuples = nullptr;
  decltype(&PQnfields) nfields = nullptr;
  decltype(&PQgetvalue) getvalue = nullptr;
  decltype(&PQgetlength) getlength = nullptr;
  decltype(&PQgetisnull) getisnull = nullptr;
  decltype(&PQclear) clear = nullptr;
};

std::unique_ptr<Libpq> loadLibpq(std::string& error) {
  auto lib = std::make_unique<Libpq>();
  lib->handle = loadLibrary(kLibraryName, "the PostgreSQL client library", "libpq5", error);
  if (!lib->handle) return nullptr;
  void* h = lib->handle.get();
  auto look = [h, &error](const char* name, auto& function) {
    return lookUp(h, name, function, "The PostgreSQL client library", error);
  };
  bool ok = look("PQconninfoParse", lib->conninfoParse) &&
            look("PQconninfoFree", lib->conninfoFree) && look("PQfreemem", lib->freemem) &&
            look("PQconnectdbParams", lib->connectdbParams) && look("PQstatus", lib->status) &&
            look("PQerrorMessage", lib->errorMessage) &&
            look("PQsetNoticeProcessor", lib->setNoticeProcessor) &&
            look("PQfinish", lib->finish) && look("PQexec", lib->exec) &&
            look("PQexecParams", lib->execParams) && look("PQresultStatus", lib->resultStatus) &&
            look("PQresultErrorField", lib->resultErrorField) &&
            look("PQresultErrorMessage", lib->resultErrorMessage) &&
            look("PQntuples", lib->ntuples) && look("PQnfields", lib->nfields) &&
            look("PQgetvalue", lib->getvalue) && look("PQgetlength", lib->getlength) &&
            look("PQgetisnull", lib->getisnull) && look("PQclear", lib->clear);
  if (!ok) return nullptr;
  return lib;
}

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Notices ("relation already exists, skipping") would go to standard error,
// which a CGI shares with the web server's log.
void ignoreNotice(void*, const char*) {}

class PostgresEngine final : public Engine {
 public:
  PostgresEngine(std::unique_ptr<Libpq> lib, std::string uri)
      : lib_(std::move(lib)), uri_(std::move(uri)), conn_(nullptr, Finisher{lib_->finish}) {}

  char placeholderPrefix() const override { return '$'; }

  bool selectDatabase(std::string_view name) override {
    std::string dbname(name);
    // The URI is expanded first; the later dbname then overrides its own.
    const char* keys[] = {"connect_timeout", "dbname", "dbname", "fallback_application_name",
                          nullptr};
    const char* values[] = {kConnectTimeout, uri_.c_str(), dbname.c_str(), "vantry", nullptr};
    Connection conn(lib_->connectdbParams(keys, values, 1), Finisher{lib_->finish});
    if (!conn || lib_->status(conn.get()) != CONNECTION_OK) {
      error_ = "Cannot connect to database '" + dbname +
               "': " + (conn ? trimmed(lib_->errorMessage(conn.get())) : "out of memory");
      return false;
    }
    lib_->setNoticeProcessor(conn.get(), ignoreNotice, nullptr);
    conn_ = std::move(conn);
    return true;
  }

  // The database of a server is made by its administrator; we only select it.
  bool createDatabase(std::string_view name) override { return selectDatabase(name); }

  bool execute(const TranslatedQuery& query, std::vector<StoredRow>& rows) override {
    if (!requireOpen()) return false;
    std::vector<std::string> texts;
    texts.reserve(query.params.size());
    for (const QueryParam& param : query.params) {
      const auto* text = std::get_if<std::string>(&param);
      texts.push_back(text ? *text : std::to_string(std::get<std::int64_t>(param)));
    }
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const std::string& text : texts) values.push_back(text.c_str());
    std::string sql = query.sql;
    sql += lockClause(query.rowLock);
    Result result(lib_->execParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()),
                                   nullptr, values.data(), nullptr, nullptr, 0),
                  Clearer{lib_->clear});
    if (!succeeded(result.get())) return false;
    readRows(result.get(), rows);
    return true;
  }

  bool executeScript(std::string_view sql) override {
    if (!requireOpen()) return false;
    std::string text(sql);
    Result result(lib_->exec(conn_.get(), text.c_str()), Clearer{lib_->clear});
    return succeeded(result.get());
  }

  bool begin() override { return executeScript("BEGIN"); }
  bool beginRead() override {
    return executeScript("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  }
  bool commit() override { return executeScript("COMMIT"); }
  bool rollback() override { return executeScript("ROLLBACK"); }

  const std::string& errorMessage() const override { return error_; }

 private:
  struct Finisher {
    decltype(&PQfinish) finish;
    void operator()(PGconn* conn) const { finish(conn); }
  };
  struct Clearer {
    decltype(&PQclear) clear;
    void operator()(PGresult* result) const { clear(result); }
  };
  using Connection = std::unique_ptr<PGconn, Finisher>;
  using Result = std::unique_ptr<PGresult, Clearer>;

  bool requireOpen() {
    if (conn_) return true;
    error_ = "No database selected";
    return false;
  }

  bool succeeded(const PGresult* result) {
    if (!result) {
      error_ = trimmed(lib_->errorMessage(conn_.get()));
      return false;
    }
    ExecStatusType status = lib_->resultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
    // The primary message alone: the full text adds severity, position and
    // the statement over several lines.
    const char* primary = lib_->resultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    error_ = trimmed(primary ? primary : lib_->resultErrorMessage(result));
    if (error_.empty()) error_ = trimmed(lib_->errorMessage(conn_.get()));
    return false;
  }

  void readRows(const PGresult* result, std::vector<StoredRow>& rows) const {
    int count = lib_->ntuples(result);
    int columns = lib_->nfields(result);
    rows.reserve(rows.size() + static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      StoredRow row;
      row.reserve(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        if (lib_->getisnull(result, r, c)) {
          row.emplace_back();
        } else {
          row.emplace_back(lib_->getvalue(result, r, c),
                           static_cast<std::size_t>(lib_->getlength(result, r, c)));
        }
      }
      rows.push_back(std::move(row));
    }
  }

  // Declared first so that it is released last, after the connection.
  std::unique_ptr<Libpq> lib_;
  std::string uri_;
  Connection conn_;
  std::string error_;
};

// Parses the URI without connecting, so that a malformed one is reported as
// such. The message repeats no part of the URI (the parser's own text would):
// it may hold a password, and the error page is shown before the login check.
bool checkUri(const Libpq& lib, const std::string& uri, std::string& error) {
  char* message = nullptr;
  PQconninfoOption* options = lib.conninfoParse(uri.c_str(), &message);
  if (message) lib.freemem(message);
  if (options) {
    lib.conninfoFree(options);
    return true;
  }
  error = "Bad PostgreSQL URI in auth_host: check it with psql";
  return false;
}

}  // namespace

std::unique_ptr<Engine> connectPostgres(std::string_view host, std::string& error) {
  std::unique_ptr<Libpq> lib = loadLibpq(error);
  if (!lib) return nullptr;
  std::string uri(host);
  if (!checkUri(*lib, uri, error)) return nullptr;
  return std::make_unique<PostgresEngine>(std::move(lib), std::move(uri));
}

}  // namespace vantry
