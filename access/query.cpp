#include "access/query.h"

#include "web/framing.h"

namespace vantry {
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

std::unique_ptr<RowStream> streamQuery(Request& rq, std::string_view format, QueryValues values) {
  formatQuery(rq, format, values);
  std::unique_ptr<RowStream> rows = rq.kelvo.streamQuery(rq.dbSock, rq.queryBuf);
  if (!rows) fail(rq, kelvoGetErrMsg(rq.kelvo));
  return rows;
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
