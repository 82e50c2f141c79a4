// Every query text of a request is formatted here, into queryBuf, and sent
// through the request's one connection.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "access/management_request.h"
#include "client/query_text.h"
#include "client/session.h"
#include "web/framing.h"

namespace vantry {

// Formats `format` into rq.queryBuf. A text that would not fit the buffer is
// never cut and never sent: the request ends with the error page.
void formatQuery(ManagementRequest& rq, std::string_view format, QueryValues values);

// Formats and sends a query that returns no rows (insert, update, delete).
void runQuery(ManagementRequest& rq, std::string_view format, QueryValues values);
// Formats and sends a select and gives its stored result.
std::unique_ptr<KelvoResult> selectQuery(ManagementRequest& rq, std::string_view format,
                                         QueryValues values);

// Formats and sends a select whose rows are read one by one, for a page that
// writes each row as it comes.
std::unique_ptr<RowStream> streamQuery(ManagementRequest& rq, std::string_view format,
                                       QueryValues values);

// Runs `work` on the request's connection; a database failure ends the
// request with the error page and the database's text.
template <typename Work>
auto orErrorPage(ManagementRequest& rq, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const DatabaseError& e) {
    fail(rq, e.what());
  }
}

// The statements of one action: all of them take effect, or none. Destroyed
// without commit() (an error page ended the request), it rolls back.
class Transaction {
 public:
  explicit Transaction(ManagementRequest& rq);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  ManagementRequest& rq_;
  std::optional<ScopedTransaction> tx_;
};

}  // namespace vantry
