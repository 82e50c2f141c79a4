// What both database engines must give alike, and how an unreachable server
// ends a request.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "client/query_text.h"
#include "tests/cgi_harness.h"
#include "web/codecs.h"

namespace vantry::testing {
namespace {

// Sends statements in the query dialect through the harness's connection and compares the returned
// rows with fixed expectations, so each engine the suite runs against is held to the same text
// order, integer range and rollback behaviour. A second group drives whole CGI requests instead:
// it writes a configuration naming a server that cannot answer, then checks the page, the exit
// status and the error stream. SilentListener supplies the server that accepts a connection but
// stays mute.
class EngineTest : public CgiTest {};

TEST_F(EngineTest, TextSortsByteForByte) {
  // A locale-aware collation would put "a" beside "A"; a UTF-8 database would
  // refuse the Latin-1 bytes a browser sends for a page without a charset.
  std::vector<std::string> names = {"b", "B", "a", "Z", "\xe9t\xe9", "a b", "ab", "A", "_x", "~"};
  // The names go in before they are sorted, so rows returned in insertion order would fail.
  // std::string compares bytes as unsigned values, which gives A, B, Z, _x, a, "a b", ab, b, ~ and
  // last the name starting with byte 0xE9.
  for (const std::string& name : names) addUser("Sorted", name, "pw");
  std::sort(names.begin(), names.end());

  std::vector<StoredRow> expected;
  for (const std::string& name : names) expected.push_back({name});
  EXPECT_EQ(rows("select uname from users where namespace='Sorted' order by uname"), expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(rows("select uname from users where namespace='Sorted' order by uname desc"), expected);
  EXPECT_EQ(rows("select uname from users where namespace='Sorted' and uname='" +
                 escapeQueryText("\xe9t\xe9") + "'"),
            (std::vector<StoredRow>{{"\xe9t\xe9"}}));
}

TEST_F(EngineTest, IntegersComeBackAsDecimalText) {
  // 4294967296 is 2 to the power 32, so a column or conversion cut to 32 bits would return 0 here.
  // The query below with 2147483647, the largest signed 32-bit value, checks that comparisons are
  // wide as well.
  sql("insert into perms (namespace,uname,level) values ('Wide','a',4294967296)");
  sql("insert into perms (namespace,uname,level) values ('Wide','b',-7)");
  sql("insert into perms (namespace,uname,level) values ('Wide','c',0)");
  EXPECT_EQ(rows("select uname, level from perms where namespace='Wide' order by level"),
            (std::vector<StoredRow>{{"b", "-7"}, {"c", "0"}, {"a", "4294967296"}}));
  EXPECT_EQ(rows("select uname from perms where namespace='Wide' and level > 2147483647"),
            (std::vector<StoredRow>{{"a"}}));
}

TEST_F(EngineTest, FailedStatementReportsTheEngineAndRollbackUndoes) {
  addUser("Twice", "dup", "pw");
  std::string again =
      "insert into users (namespace,uname,passwd,full_name) values "
      "('Twice','dup','x','')";
  EXPECT_LT(kelvoQuery(kelvo_, sock_, again), 0);
  EXPECT_NE(kelvoGetErrMsg(kelvo_), "");
  // The failure has to come from the duplicate row, not from the statement text being rejected
  // before it could run.
  EXPECT_EQ(kelvoGetErrMsg(kelvo_).find("Query not understood"), std::string::npos);

  // An assertion that stops the test: without an open transaction the two writes below would stay
  // in the database.
  ASSERT_EQ(kelvoBegin(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
  sql("update users set full_name='changed' where namespace='Twice'");
  sql("insert into users (namespace,uname,passwd,full_name) values ('Twice','new','x','')");
  ASSERT_EQ(kelvoRollback(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
  // One row with an empty full_name shows that both the update and the insert were undone.
  EXPECT_EQ(rows("select uname, full_name from users where namespace='Twice'"),
            (std::vector<StoredRow>{{"dup", ""}}));
}

// A loopback port that completes the TCP handshake and then never answers.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The zeroed address leaves the port at 0, which lets the kernel pick a free one; getsockname
    // then writes the chosen port back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    // The calls depend on this order, and the first failure stops the chain. No accept is needed,
    // because the kernel completes handshakes for a listening socket by itself.
    if (fd_ < 0 || ::bind(fd_, generic, size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, generic, &size) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class UnreachableServerTest : public CgiTest {
 protected:
  void SetUp() override {
    // These requests never reach the run's own database.
    if (std::getenv("VANTRY_TEST_AUTH_HOST") && *std::getenv("VANTRY_TEST_AUTH_HOST")) {
      // GTEST_SKIP returns from SetUp, so the base class sets nothing up and the test body does
      // not run.
      GTEST_SKIP() << "the embedded run covers it";
    }
    CgiTest::SetUp();
  }

  CgiResponse startPageWith(const std::string& authHost) {
    std::filesystem::path conf = dir_ / "server.conf";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the request reads it.
    std::ofstream(conf) << "[quillon]\nauth_host = " << authHost << "\n";
    return get("", "", {{"KELVO_CONF", conf.string()}});
  }
};

TEST_F(UnreachableServerTest, EndsWithTheErrorPage) {
  // Declared outside the loop so that the port stays open while the requests run.
  SilentListener silent;
  struct Case {
    std::string what;
    std::string authHost;
    std::string message;
  } cases[] = {
      {"no server on the socket", "postgresql:///quillon?host=" + dir_.string() + "&port=1",
       "Cannot connect to database 'quillon': connection to server on socket"},
      {"a server that never answers (the connect timeout ends the wait)",
       "postgres://127.0.0.1:" + std::to_string(silent.port()) + "/quillon",
       "Cannot connect to database 'quillon': connection to server at"},
      {"a malformed URI", "postgresql://vantry:s3cr%zz@db/quillon",
       "Bad PostgreSQL URI in auth_host"},
  };
  expectLog_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CgiResponse response = startPageWith(c.authHost);
    EXPECT_EQ(response.status, 1);
    EXPECT_NE(
        response.body().find("Vantry Error!  -  The authentication database is not available"),
        std::string::npos)
        << response.body();
    EXPECT_NE(response.errors.find("vantry: " + c.message), std::string::npos) << response.errors;
    // The searched text is the part of the password before its invalid percent code, so a message
    // that cuts or alters the rest is still caught.
    EXPECT_EQ(response.output.find("s3cr"), std::string::npos) << "the password is shown";
    EXPECT_EQ(response.errors.find("s3cr"), std::string::npos) << "the password is logged";
  }
}

}  // namespace
}  // namespace vantry::testing
