#include "access/query.h"

#include <gtest/gtest.h>

namespace vantry {
namespace {

struct Formatted {
  int status = -1;  // -1: the request goes on
  std::string queryBuf;
  std::string page;
};

Formatted format(std::string_view templ, QueryValues values) {
  ManagementRequest rq(CgiInput{});
  Formatted result;
  try {
    formatQuery(rq, templ, values);
  } catch (const EndRequest& end) {
    result.status = end.status;
  }
  result.queryBuf = rq.queryBuf;
  result.page = rq.out.text();
  return result;
}

TEST(FormatQuery, EscapesTextAndWritesNumbersBare) {
  Formatted f = format("update perms set level=%d where namespace='%s' and uname='%s'",
                       {12, "O'Brien [x]", "a\\b"});
  EXPECT_EQ(f.status, -1);
  EXPECT_EQ(f.queryBuf,
            "update perms set level=12 where namespace='O\\'Brien \\[x\\]' and uname='a\\\\b'");
}

TEST(FormatQuery, RefusesATextThatDoesNotFitTheBuffer) {
  const std::string templ = "select x from t where a='%s'";
  const std::size_t room = kQueryBufSize - 1 - (templ.size() - 2);
  EXPECT_EQ(format(templ, {std::string(room, 'v')}).queryBuf.size(), kQueryBufSize - 1);

  for (const std::string& value : {std::string(room + 1, 'v'), std::string(room / 2 + 1, '\'')}) {
    Formatted f = format(templ, {value});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.queryBuf, "");  // nothing cut, nothing to send
    EXPECT_NE(f.page.find("Vantry Error!  -  Query text too long"), std::string::npos);
  }
}

TEST(FormatQuery, ValuesMustMatchThePlaceholders) {
  ManagementRequest rq(CgiInput{});
  EXPECT_THROW(formatQuery(rq, "select x from t where a='%s'", {}), std::logic_error);
  EXPECT_THROW(formatQuery(rq, "select x from t where a=%d", {"text"}), std::logic_error);
  EXPECT_THROW(formatQuery(rq, "select x from t", {1}), std::logic_error);
}

}  // namespace
}  // namespace vantry
