#include "client/bulk_insert.h"

#include <stdexcept>

namespace vantry {

BulkInsert::BulkInsert(KelvoClient& kelvo, int sock, std::string_view head, std::string_view row,
                       std::size_t rowsPerStatement)
    : kelvo_(kelvo),
      sock_(sock),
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
  int rc = kelvo_.query(sock_, text_);
  text_.clear();
  pending_ = 0;
  if (rc < 0) throw std::runtime_error(kelvo_.getErrMsg());
}

}  // namespace vantry
