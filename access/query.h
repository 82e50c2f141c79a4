// Every query text of a request is formatted here, into queryBuf, and sent
// through the one connection dbSock.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>
#include <variant>

#include "access/kelvo.h"
#include "cgi/request.h"

namespace vantry {

// A value for one placeholder of a query template: text for %s (escaped with
// escapeQueryText, the template puts the apostrophes around it) or a number
// for %d.
class QueryValue {
 public:
  QueryValue(std::string_view text) : value_(text) {}
  QueryValue(const std::string& text) : value_(std::string_view(text)) {}
  QueryValue(const char* text) : value_(std::string_view(text)) {}
  QueryValue(long number) : value_(number) {}
  QueryValue(int number) : value_(static_cast<long>(number)) {}

  const std::variant<std::string_view, long>& get() const { return value_; }

 private:
  std::variant<std::string_view, long> value_;
};

using QueryValues = std::initializer_list<QueryValue>;

// The query text of `format` with its placeholders filled; no length limit.
std::string formatQueryText(std::string_view format, QueryValues values);

// Formats `format` into rq.queryBuf. A text that would not fit the buffer is
// never cut and never sent: the request ends with the error page.
void formatQuery(Request& rq, std::string_view format, QueryValues values);

// Formats and sends a query that returns no rows (insert, update, delete).
void runQuery(Request& rq, std::string_view format, QueryValues values);
// Formats and sends a select and gives its stored result.
std::unique_ptr<KelvoResult> selectQuery(Request& rq, std::string_view format, QueryValues values);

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
