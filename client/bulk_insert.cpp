/*
 * Builds multi-row statements by appending formatted rows behind one head, and runs the text when
 * the row limit is reached or finish() is called.
 */
#include "client/bulk_insert.h"

namespace vantry {

// A limit of 0 counts as 1.
BulkInsert::BulkInsert(Session& db, std::string_view head, std::string_view row,
                       std::size_t rowsPerStatement)
    : db_(db),
      head_(head),
      row_(row),
      rowsPerStatement_(rowsPerStatement == 0 ? 1 : rowsPerStatement) {}

void BulkInsert::add(QueryValues values) {
  text_ += pending_ == 0 ? head_ : std::string(",");
  text_ += formatQueryText(row_, values);
  ++added_;
  if (++pending_ == rowsPerStatement_) finish();
}

void BulkInsert::finish() {
  if (pending_ == 0) return;
  pending_ = 0;
  db_.run(text_);
  text_.clear();  // keeps its room for the next statement
}

}  // namespace vantry
