// Many rows of one table, sent as statements of many rows each: a statement
// per row costs a parse, and on a server a round trip, per row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/query_text.h"
#include "client/session.h"

namespace vantry {

class BulkInsert {
 public:
  // `head` is the statement up to its rows ("insert into t (a,b) values "),
  // `row` the template of one row ("('%s',%d)"), filled by formatQueryText.
  BulkInsert(Session& db, std::string_view head, std::string_view row,
             std::size_t rowsPerStatement = kDefaultRowsPerStatement);

  // Adds a row; sends the statement when it is full. A failing statement
  // throws DatabaseError.
  void add(QueryValues values);
  // Sends what is left. The rows count only once this has returned.
  void finish();

  std::size_t rowsAdded() const { return added_; }

  // Small enough for either engine's limit of parameters per statement.
  static constexpr std::size_t kDefaultRowsPerStatement = 500;

 private:
  Session& db_;
  std::string head_;
  std::string row_;
  std::size_t rowsPerStatement_;
  std::string text_;
  std::size_t pending_ = 0;
  std::size_t added_ = 0;
};

}  // namespace vantry
