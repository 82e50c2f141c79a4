// The engine-neutral query dialect and its translation.
//
// Query texts are written with text literals in apostrophes (backslash
// escapes such as \' and \\ inside), bare integers and bare identifiers.
// translateQuery() parses one such text and gives back the statement with
// every identifier double-quoted and every literal replaced by a numbered
// placeholder, the literals' values (escapes undone) in order. Text outside
// the grammar below is refused.
//
//   select   := SELECT item {"," item} FROM ident {"," ident}
//               [WHERE cond] [ORDER BY colref [ASC|DESC] {"," colref [ASC|DESC]}]
//               [FOR SHARE | FOR UPDATE]
//   item     := colref | "(" SELECT count(*) FROM ident {"," ident} [WHERE cond] ")"
//   insert   := INSERT INTO ident "(" ident {"," ident} ")" VALUES row {"," row}
//               [ON CONFLICT DO NOTHING]
//   row      := "(" value {"," value} ")"
//   update   := UPDATE ident SET ident "=" value {"," ident "=" value} [WHERE cond]
//   delete   := DELETE FROM ident [WHERE cond]
//   cond     := colref op operand {AND colref op operand}
//   op       := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">="
//   operand  := value | colref
//   value    := 'text' | integer
//   colref   := ident | ident "." ident
//
// Keywords are matched without regard to case; identifiers are kept as written.
// FOR SHARE and FOR UPDATE are not part of `sql`: they come back as `rowLock`,
// for the engine that locks rows (an embedded engine's write transaction
// already holds the whole database). ON CONFLICT DO NOTHING (a row that a
// unique index already holds is skipped) is written as is: both engines
// understand it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantry {

enum class StatementKind { Select, Insert, Update, Delete };

// What a select locks of the rows it reads, until the transaction ends.
enum class RowLock { None, Share, Update };

using QueryParam = std::variant<std::string, std::int64_t>;

struct TranslatedQuery {
  StatementKind kind;
  // The statement with placeholders written as `placeholderPrefix` followed by
  // the 1-based parameter number ("?1" for SQLite, "$1" for PostgreSQL).
  std::string sql;
  std::vector<QueryParam> params;
  RowLock rowLock = RowLock::None;
};

struct DialectError {
  std::string message;  // says what was not understood and where
};

// Throws DialectError for text outside the grammar.
TranslatedQuery translateQuery(std::string_view text, char placeholderPrefix);

// A query template (the text that formatQueryText fills) translated once, for
// a statement that a long-lived connection runs again and again: each
// placeholder, a whole text literal '%s' or a bare %d, becomes a parameter
// that is set for each run.
struct TranslatedTemplate {
  TranslatedQuery query;
  std::vector<std::size_t> slots;  // the parameter of each placeholder, in the template's order
};

// Throws DialectError for text outside the grammar, and for a placeholder
// that is not a whole literal ('a%sb').
TranslatedTemplate translateTemplate(std::string_view format, char placeholderPrefix);

}  // namespace vantry
