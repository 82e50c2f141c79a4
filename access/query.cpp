/*
 * Turns a format and its values into one length-checked query text in rq.queryBuf and sends it
 * over rq.db. A DatabaseError on the way ends the request through orErrorPage.
 */
#include "access/query.h"

namespace vantry {

void formatQuery(ManagementRequest& rq, std::string_view format, QueryValues values) {
  std::string text = formatQueryText(format, values);
  // kQueryBufSize counts a terminator, so 2047 bytes pass and 2048 do not.
  if (text.size() > kQueryBufSize - 1) {
    rq.queryBuf.clear();
    fail(rq, "Query text too long: a value is longer than the database accepts");
  }
  rq.queryBuf = std::move(text);
}

void runQuery(ManagementRequest& rq, std::string_view format, QueryValues values) {
  formatQuery(rq, format, values);
  orErrorPage(rq, [&] { rq.db.run(rq.queryBuf); });
}

std::unique_ptr<KelvoResult> selectQuery(ManagementRequest& rq, std::string_view format,
                                         QueryValues values) {
  formatQuery(rq, format, values);
  return orErrorPage(rq, [&] { return rq.db.select(rq.queryBuf); });
}

std::unique_ptr<RowStream> streamQuery(ManagementRequest& rq, std::string_view format,
                                       QueryValues values) {
  formatQuery(rq, format, values);
  return orErrorPage(rq, [&] { return rq.db.stream(rq.queryBuf); });
}

Transaction::Transaction(ManagementRequest& rq) : rq_(rq) {
  // Opened in the body, not the initializer list, so that orErrorPage catches a failure to begin.
  orErrorPage(rq, [&] { tx_.emplace(rq.db); });
}

void Transaction::commit() {
  orErrorPage(rq_, [&] { tx_->commit(); });
}

}  // namespace vantry
