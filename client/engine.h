// What the client library asks of a database engine.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/dialect.h"

namespace vantry {

// One row of a select: the column texts in the order of the select list; a
// missing value comes back as "".
struct StoredRow : std::vector<std::string> {
  using std::vector<std::string>::vector;

  // Column `column` read as a decimal number, as strtol reads it: blanks, a
  // sign and the digits that follow; 0 when the text starts with none.
  long number(std::size_t column) const { return std::strtol(at(column).c_str(), nullptr, 10); }
};

// The rows of a select, one at a time, for pages that write each row as it
// comes and need neither the count nor a second pass.
class RowStream {
 public:
  virtual ~RowStream() = default;
  // The next row, null after the last; valid until the next call. A failure
  // while reading throws std::runtime_error with the engine's text.
  virtual const StoredRow* next() = 0;
};

// A stream over rows read already.
class StoredRowStream final : public RowStream {
 public:
  explicit StoredRowStream(std::vector<StoredRow> rows) : rows_(std::move(rows)) {}
  const StoredRow* next() override {
    return position_ < rows_.size() ? &rows_[position_++] : nullptr;
  }

 private:
  std::vector<StoredRow> rows_;
  std::size_t position_ = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // The placeholder prefix the engine's SQL uses ('?' or '$').
  virtual char placeholderPrefix() const = 0;
  // Opens database `name` on the host the engine was connected to.
  virtual bool selectDatabase(std::string_view name) = 0;
  // As selectDatabase, for the setup command: an embedded database that does
  // not exist yet is created.
  virtual bool createDatabase(std::string_view name) = 0;
  // Runs one translated statement; the rows of a select go to `rows`.
  virtual bool execute(const TranslatedQuery& query, std::vector<StoredRow>& rows) = 0;
  // Runs one translated select and gives its rows as a stream; null on
  // failure, with errorMessage() set. By default the rows are read at once.
  virtual std::unique_ptr<RowStream> stream(const TranslatedQuery& query) {
    std::vector<StoredRow> rows;
    if (!execute(query, rows)) return nullptr;
    return std::make_unique<StoredRowStream>(std::move(rows));
  }
  // As execute, for a statement that a long-lived connection runs again and
  // again: the engine may keep it prepared for the life of the connection.
  // Nothing it keeps outlives a transaction on the server side, so this works
  // through a pooler that hands each transaction another server connection.
  virtual bool executeRepeated(const TranslatedQuery& query, std::vector<StoredRow>& rows) {
    return execute(query, rows);
  }
  // Runs fixed SQL text of our own (schema, transaction control).
  virtual bool executeScript(std::string_view sql) = 0;
  // A transaction that writes: it takes the write lock at once where the
  // engine has one.
  virtual bool begin() = 0;
  // A transaction that only reads, from one consistent view of the data.
  virtual bool beginRead() = 0;
  virtual bool commit() = 0;
  virtual bool rollback() = 0;
  // The engine's text for the last failure.
  virtual const std::string& errorMessage() const = 0;
};

// The file of database `name` of the embedded engine in `directory`.
std::string sqliteFilePath(std::string_view directory, std::string_view name);

// `host` is a directory; the database `name` is the file name.db inside it.
std::unique_ptr<Engine> connectSqlite(std::string_view host, std::string& error);
// `host` is a postgresql:// or postgres:// URI.
std::unique_ptr<Engine> connectPostgres(std::string_view host, std::string& error);

bool isServerHost(std::string_view host);

}  // namespace vantry
