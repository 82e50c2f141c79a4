#include "access/query.h"

#include <stdexcept>

#include "cgi/codecs.h"
#include "cgi/framing.h"

namespace vantry {
namespace {

void appendValue(std::string& text, char conversion, const QueryValue& value) {
  const auto& v = value.get();
  if (conversion == 's' && std::holds_alternative<std::string_view>(v)) {
    text += escapeQueryText(std::get<std::string_view>(v));
  } else if (conversion == 'd' && std::holds_alternative<long>(v)) {
    text += std::to_string(std::get<long>(v));
  } else {
    throw std::logic_error("query value does not match its placeholder");
  }
}

}  // namespace

std::string formatQueryText(std::string_view format, QueryValues values) {
  std::string text;
  const QueryValue* next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 's' || format[i + 1] == 'd')) {
      if (next == values.end()) throw std::logic_error("query template lacks a value");
      appendValue(text, format[++i], *next++);
    } else {
      text += format[i];
    }
  }
  if (next != values.end()) throw std::logic_error("query template has too many values");
  return text;
}

void formatQuery(Request& rq, std::string_view format, QueryValues values) {
  std::string text = formatQueryText(format, values);
  if (text.size() > kQueryBufSize - 1) {
    rq.queryBuf.clear();
    fail(rq, "Query text too long: a value is longer than the database accepts");
  }
  rq.queryBuf = std::move(text);
}

namespace {

void sendQueryBuf(Request& rq) {
  if (kelvoQuery(rq.kelvo, rq.dbSock, rq.queryBuf) < 0) fail(rq, kelvoGetErrMsg(rq.kelvo));
}

}  // namespace

void runQuery(Request& rq, std::string_view format, QueryValues values) {
  formatQuery(rq, format, values);
  sendQueryBuf(rq);
}

std::unique_ptr<KelvoResult> selectQuery(Request& rq, std::string_view format, QueryValues values) {
  formatQuery(rq, format, values);
  sendQueryBuf(rq);
  std::unique_ptr<KelvoResult> result = kelvoStoreResult(rq.kelvo);
  if (!result) fail(rq, kelvoGetErrMsg(rq.kelvo));
  return result;
}

Transaction::Transaction(Request& rq) : rq_(rq) {
  if (rq.kelvo.begin(rq.dbSock) < 0) fail(rq, kelvoGetErrMsg(rq.kelvo));
  open_ = true;
}

Transaction::~Transaction() {
  if (open_) rq_.kelvo.rollback(rq_.dbSock);
}

void Transaction::commit() {
  open_ = false;
  if (rq_.kelvo.commit(rq_.dbSock) < 0) {
    rq_.kelvo.rollback(rq_.dbSock);
    fail(rq_, kelvoGetErrMsg(rq_.kelvo));
  }
}

}  // namespace vantry
