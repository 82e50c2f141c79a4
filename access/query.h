// Every query text of a request is formatted here, into queryBuf, and sent
// through the one connection dbSock.
#pragma once

#include <memory>
#include <string_view>

#include "client/kelvo.h"
#include "client/query_text.h"
#include "web/request.h"

namespace vantry {

// Formats `format` into rq.queryBuf. A text that would not fit the buffer is
// never cut and never sent: the request ends with the error page.
void formatQuery(Request& rq, std::string_view format, QueryValues values);

// Formats and sends a query that returns no rows (insert, update, delete).
void runQuery(Request& rq, std::string_view format, QueryValues values);
// Formats and sends a select and gives its stored result.
std::unique_ptr<KelvoResult> selectQuery(Request& rq, std::string_view format, QueryValues values);

// Formats and sends a select whose rows are read one by one, for a page that
// writes each row as it comes.
std::unique_ptr<RowStream> streamQuery(Request& rq, std::string_view format, QueryValues values);

// The statements of one action: all of them take effect, or none. Destroyed
// without commit() (an error page ended the request), it rolls back.
class Transaction {
 public:
  explicit Transaction(Request& rq);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Request& rq_;
  bool open_ = false;
};

}  // namespace vantry
