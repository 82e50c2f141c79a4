/*
 * Runs statements over one kelvo connection and turns failed calls into DatabaseError, rollback
 * excepted. Texts go through kelvoQuery or kelvoStreamQuery, while repeated statements skip that
 * path: they are translated once, get their values in bound and run on the engine itself. A
 * Session must be opened by openDatabase first, and a ScopedTransaction wraps its begin, commit
 * and rollback.
 */
#include "client/session.h"

#include <stdexcept>
#include <variant>

#include "client/names.h"

namespace vantry {
namespace {

// The template's statement with `values` in the parameters of its
// placeholders, as formatQueryText would have written them into the text.
TranslatedQuery bound(const TranslatedTemplate& statement, QueryValues values) {
  // The loop below advances through the values without testing for their end, so the counts must
  // agree first.
  if (values.size() != statement.slots.size()) {
    throw std::logic_error("query template and values differ in number");
  }
  TranslatedQuery query = statement.query;
  const QueryValue* value = values.begin();
  // Only the slots are overwritten: with slots {0, 2} the second value goes to params[2], and
  // params[1] keeps what the template put there. The type already in a parameter decides which
  // kind of value it accepts.
  for (std::size_t slot : statement.slots) {
    QueryParam& param = query.params.at(slot);
    const auto& given = (value++)->get();
    if (std::holds_alternative<std::string>(param) &&
        std::holds_alternative<std::string_view>(given)) {
      std::string_view text = std::get<std::string_view>(given);
      // What the dialect refuses in a literal, it refuses here too.
      if (text.find('\0') != std::string_view::npos) {
        throw DatabaseError("Query not understood: NUL byte in a value");
      }
      param = std::string(text);
    } else if (std::holds_alternative<std::int64_t>(param) && std::holds_alternative<long>(given)) {
      param = static_cast<std::int64_t>(std::get<long>(given));
    } else {
      throw std::logic_error("query value does not match its placeholder");
    }
  }
  return query;
}

}  // namespace

void Session::fail() const {
  throw DatabaseError(kelvoGetErrMsg(kelvo_));
}

void Session::check(int rc) const {
  if (rc < 0) fail();
}

void Session::run(std::string_view text) {
  check(kelvoQuery(kelvo_, sock_, text));
}

void Session::run(std::string_view format, QueryValues values) {
  run(formatQueryText(format, values));
}

// Both the query and the fetching of its rows can fail. A null result throws, so callers never get
// one.
std::unique_ptr<KelvoResult> Session::select(std::string_view text) {
  check(kelvoQuery(kelvo_, sock_, text));
  std::unique_ptr<KelvoResult> result = kelvoStoreResult(kelvo_);
  if (!result) fail();
  return result;
}

std::unique_ptr<KelvoResult> Session::select(std::string_view format, QueryValues values) {
  return select(formatQueryText(format, values));
}

std::unique_ptr<RowStream> Session::stream(std::string_view text) {
  std::unique_ptr<RowStream> rows = kelvoStreamQuery(kelvo_, sock_, text);
  if (!rows) fail();
  return rows;
}

std::unique_ptr<RowStream> Session::stream(std::string_view format, QueryValues values) {
  return stream(formatQueryText(format, values));
}

bool Session::any(std::string_view format, QueryValues values) {
  // Asks for the first row only. The stream is a temporary that ends with this statement, so the
  // row is compared with null and not kept.
  return stream(format, values)->next() != nullptr;
}

RepeatedStatement Session::prepare(std::string_view format) {
  char prefix = engine().placeholderPrefix();
  try {
    return RepeatedStatement(translateTemplate(format, prefix));
  } catch (const DialectError& e) {
    throw DatabaseError("Query not understood: " + e.message);
  }
}

RepeatedStatement Session::prepareNative(std::string sql, std::size_t textParameters) {
  TranslatedTemplate statement;
  statement.query.kind = StatementKind::Select;
  statement.query.sql = std::move(sql);
  // The empty strings only mark each parameter as text, so bound refuses a number here. With
  // textParameters 3 the slots are 0, 1 and 2, filled in that order.
  statement.query.params.assign(textParameters, std::string());
  for (std::size_t i = 0; i < textParameters; ++i) statement.slots.push_back(i);
  return RepeatedStatement(std::move(statement));
}

std::vector<StoredRow> Session::rows(const RepeatedStatement& statement, QueryValues values) {
  Engine& db = engine();
  std::vector<StoredRow> rows;
  if (!db.executeRepeated(bound(statement.statement_, values), rows)) {
    throw DatabaseError(db.errorMessage());
  }
  return rows;
}

void Session::begin(TransactionKind kind) {
  check(kind == TransactionKind::Read ? kelvoBeginRead(kelvo_, sock_) : kelvoBegin(kelvo_, sock_));
}

void Session::commit() {
  check(kelvoCommit(kelvo_, sock_));
}

// The result is not checked: a destructor calls this, and an exception leaving it would end the
// program.
void Session::rollback() {
  kelvoRollback(kelvo_, sock_);
}

Engine& Session::engine() {
  Engine* db = kelvoEngine(kelvo_, sock_);
  if (!db) fail();
  return *db;
}

// If begin throws, the object was never built and its destructor does not run, so no rollback
// follows.
ScopedTransaction::ScopedTransaction(Session& db, TransactionKind kind) : db_(db) {
  db_.begin(kind);
}

ScopedTransaction::~ScopedTransaction() {
  if (open_) db_.rollback();
}

void ScopedTransaction::commit() {
  // Cleared before the attempt: when the commit fails, the rollback below is the only one, as the
  // destructor then finds nothing open.
  open_ = false;
  try {
    db_.commit();
  } catch (const DatabaseError&) {
    db_.rollback();
    throw;
  }
}

void ScopedTransaction::rollback() {
  if (open_) db_.rollback();
  open_ = false;
}

std::string configuredAuthHost() {
  KelvoClient kelvo;
  // The section of the configuration file is named after the database.
  std::optional<std::string> host = kelvoGetCharConf(kelvo, kDatabaseName, "auth_host");
  if (!host) throw DatabaseError(kelvoGetErrMsg(kelvo));
  return *host;
}

Session openDatabase(std::string_view host, DatabaseOpening opening) {
  Session db;
  // Stored before the test, as the later calls need it; a negative value throws here, before a
  // database is created or selected.
  db.sock_ = kelvoConnect(db.kelvo_, host);
  db.check(db.sock_);
  db.check(opening == DatabaseOpening::CreateIfMissing
               ? kelvoCreateDB(db.kelvo_, db.sock_, kDatabaseName)
               : kelvoSelectDB(db.kelvo_, db.sock_, kDatabaseName));
  return db;
}

Session openConfiguredDatabase() {
  return openDatabase(configuredAuthHost());
}

}  // namespace vantry
