// The one way a program talks to its database: a connection to the
// configured database, statements of the query dialect (every value becomes
// a bound parameter), rows read at once or one by one, and transactions that
// end with their scope. Every failure throws DatabaseError with the
// database's text; each program decides how that ends its work.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "client/dialect.h"
#include "client/kelvo.h"
#include "client/query_text.h"

namespace vantry {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TransactionKind {
  Write,  // takes the write lock at once where the engine has one
  Read,   // reads one consistent view of the data
};

enum class DatabaseOpening { Existing, CreateIfMissing };

// A statement that a long-lived connection runs again and again: its
// template is translated once, for the engine of the session that made it.
class RepeatedStatement {
 private:
  friend class Session;
  explicit RepeatedStatement(TranslatedTemplate statement) : statement_(std::move(statement)) {}
  TranslatedTemplate statement_;
};

class Session {
 public:
  // Connected to nothing: every statement fails.
  Session() = default;

  // An insert, update or delete: a text of the dialect, or a template that
  // formatQueryText fills with `values`.
  void run(std::string_view text);
  void run(std::string_view format, QueryValues values);

  // A select's rows, read at once.
  std::unique_ptr<KelvoResult> select(std::string_view text);
  std::unique_ptr<KelvoResult> select(std::string_view format, QueryValues values);

  // A select's rows, one at a time.
  std::unique_ptr<RowStream> stream(std::string_view text);
  std::unique_ptr<RowStream> stream(std::string_view format, QueryValues values);

  // Calls `each` with every row of a select, as it is read.
  template <typename Each>
  void forEachRow(std::string_view format, QueryValues values, Each each) {
    std::unique_ptr<RowStream> rows = stream(format, values);
    while (const StoredRow* row = rows->next()) each(*row);
  }

  // Whether a select finds a row.
  bool any(std::string_view format, QueryValues values);

  // `format` translated once for this session's engine.
  RepeatedStatement prepare(std::string_view format);
  // A select in the engine's own SQL, for what the dialect cannot say: its
  // placeholders numbered as engine().placeholderPrefix() writes them, each
  // given a text value at every run. Only fixed texts of our own go here.
  RepeatedStatement prepareNative(std::string sql, std::size_t textParameters);
  // Runs a prepared statement with `values` for its placeholders; the engine
  // may keep it prepared for the life of the connection.
  std::vector<StoredRow> rows(const RepeatedStatement& statement, QueryValues values);

  // A ScopedTransaction is the usual way to these.
  void begin(TransactionKind kind = TransactionKind::Write);
  void commit();
  // Ends the open transaction without its changes. A failure is not
  // reported: it comes on the way out of a failure already reported.
  void rollback();

  // The engine, for what the dialect does not say (the schema).
  Engine& engine();

 private:
  friend Session openDatabase(std::string_view host, DatabaseOpening opening);

  [[noreturn]] void fail() const;
  void check(int rc) const;

  KelvoClient kelvo_;
  int sock_ = -1;
};

// A transaction that rolls back when it goes out of scope uncommitted.
class ScopedTransaction {
 public:
  explicit ScopedTransaction(Session& db, TransactionKind kind = TransactionKind::Write);
  ~ScopedTransaction();
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;

  // A commit that fails rolls back and throws.
  void commit();
  void rollback();

 private:
  Session& db_;
  bool open_ = true;
};

// Where the configuration file says the database is: the auth_host item of
// its section [quillon].
std::string configuredAuthHost();

// Connects to `host` (an absolute folder, or a postgresql:// URI) and opens
// the database quillon there.
Session openDatabase(std::string_view host, DatabaseOpening opening = DatabaseOpening::Existing);

// openDatabase(configuredAuthHost()).
Session openConfiguredDatabase();

}  // namespace vantry
