// The gate against a real database: the decision for each kind of request,
// changes that count on the next request, throttling, and the daemon itself
// asked over FastCGI.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/query_text.h"
#include "gate/authorizer.h"
#include "gate/store.h"
#include "tests/cgi_harness.h"
#include "tests/gate_harness.h"

namespace vantry::testing {
namespace {

using gate::Authorizer;
using gate::GateSettings;
using gate::Response;
using gate::Store;

using Params = std::map<std::string, std::string>;

// Lets a plain map stand in for the parameters of a FastCGI request. It keeps a reference, so the
// map must outlive it.
class MapParams final : public gate::RequestParams {
 public:
  explicit MapParams(const Params& params) : params_(params) {}
  const char* get(const char* name) const override {
    auto found = params_.find(name);
    // A missing name gives null and an empty value gives "", so the code under test can tell the
    // two apart. The pointer holds while the map's entry is unchanged.
    return found == params_.end() ? nullptr : found->second.c_str();
  }

 private:
  const Params& params_;
};

// Stands in an entry where a group name would, and admits without credentials. SetUp adds no group
// of this name.
constexpr const char* kPublic = "** Public **";

// Fills a fresh database with two namespaces whose users, groups and areas overlap on purpose,
// then asks the authorizer directly, without a daemon. The cases depend on these exact rows, so a
// changed area or membership can change the expected status of several tests.
class GateTest : public CgiTest {
 protected:
  void SetUp() override {
    CgiTest::SetUp();
    expectLog_ = true;
    sql("insert into namespaces (namespace,descr) values ('ns1','')");
    sql("insert into namespaces (namespace,descr) values ('ns2','')");
    addUser("ns1", "alice", "pw-a");
    addUser("ns1", "bob", "pw-b");
    addUser("ns1", "dave", "pw-d");
    // Dave gets a SHA-512 hash in place of the one addUser stored, so that the table covers this
    // scheme too.
    sql("update users set passwd='" + hashPassword("pw-d", PasswordScheme::Sha512).value() +
        "' where namespace='ns1' and uname='dave'");
    // Carol's stored value is no hash. She is a member of staff all the same, so only the password
    // check can keep her out.
    sql("insert into users (namespace,uname,passwd,full_name) values ('ns1','carol','!locked','')");
    // The same name as in ns1 with another password: a lookup that forgot the namespace would
    // admit the wrong alice.
    addUser("ns2", "alice", "pw-2");
    for (auto [ns, group] : {std::pair{"ns1", "staff"}, {"ns1", "readers"}, {"ns2", "staff"}}) {
      sql(formatQueryText("insert into groups (group,descr,namespace) values ('%s','','%s')",
                          {group, ns}));
    }
    member("ns1", "staff", "alice");
    member("ns1", "staff", "carol");
    member("ns1", "staff", "dave");
    member("ns1", "readers", "bob");
    member("ns2", "staff", "alice");

    area("ns1", "priv", "/priv", {{1, "staff", "GET, HEAD"}, {2, "readers", "GET"}});
    // Lies inside /priv but allows only POST, which shows whether the longest prefix decides alone
    // or the outer area's entries still count.
    area("ns1", "upload", "/priv/upload", {{1, "staff", "POST"}});
    area("ns1", "pub", "/pub", {{1, kPublic, ""}});
    // The indexes leave a gap, so an answer that names entry 3 proves that the stored index is
    // reported and not the position in the list.
    area("ns1", "mixed", "/mixed", {{1, "staff", "*"}, {3, kPublic, "GET"}});
    area("ns1", "closed", "/closed", {});
    // No group "ghosts" is ever inserted, which leaves the entry as it would be after its group
    // was deleted.
    area("ns1", "orphan", "/orphan", {{1, "ghosts", ""}});
    // Covers the same path as the area "docs" below, but for one host and port only; the host's
    // capitals test that hosts are compared without case.
    area("ns1", "hosted", "http://Intra.Example:8080/docs", {{1, kPublic, ""}});
    area("ns1", "docs", "/docs", {{1, "staff", ""}});
    area("ns1", "default port", "http://intra.example:80/dp", {{1, kPublic, ""}});
    area("ns1", "He said \"hi\"", "/quote", {{1, "staff", ""}});
    area("ns2", "secret", "/secret", {{1, "staff", ""}});
    store_ = std::make_unique<Store>(authHost());
  }

  struct Entry {
    int index;
    std::string group;
    std::string acl;
  };

  void member(const std::string& ns, const std::string& group, const std::string& user) {
    sql(formatQueryText("insert into group_members (namespace,group,uname) values ('%s','%s','%s')",
                        {ns, group, user}));
  }

  // Adds an area with its entries. An empty list leaves an area that covers its path and admits no
  // one, which differs from having no area there.
  void area(const std::string& ns, const std::string& name, const std::string& url,
            const std::vector<Entry>& entries) {
    sql(formatQueryText("insert into areas (name,url,namespace) values ('%s','%s','%s')",
                        {name, url, ns}));
    for (const Entry& e : entries) {
      sql(formatQueryText(
          "insert into area_acl (name,offset,group,acl,namespace) values ('%s',%d,'%s','%s','%s')",
          {name, e.index, e.group, e.acl, ns}));
    }
  }

  // Builds a GET from a fixed address to a host that no area names. An empty user means no
  // Authorization header at all, not an empty one. The fixed address matters to the throttling
  // test, which counts failures per address and user.
  static Params request(const std::string& uri, const std::string& user = "",
                        const std::string& password = "", const std::string& method = "GET") {
    Params params = {{"VANTRY_NAMESPACE", "ns1"},    {"REQUEST_URI", uri},
                     {"REQUEST_METHOD", method},     {"REMOTE_ADDR", "192.0.2.1"},
                     {"SERVER_NAME", "www.example"}, {"SERVER_PORT", "80"}};
    if (!user.empty()) params["HTTP_AUTHORIZATION"] = basicAuth(user, password);
    return params;
  }

  // The wrapper is a temporary that lives until handle returns, which is long enough for the
  // reference it keeps to `params`.
  Response ask(Authorizer& authorizer, const Params& params) {
    return authorizer.handle(MapParams(params), *store_);
  }

  // Gives the first header of this name, or "" when there is none, so a comparison with "" also
  // passes for a header that was not sent.
  static std::string header(const Response& response, const std::string& name) {
    for (const auto& [n, v] : response.headers) {
      if (n == name) return v;
    }
    return "";
  }

  // Held by pointer so that a test can replace it with a fresh connection after it has changed the
  // schema.
  std::unique_ptr<Store> store_;  // the connection of one worker
};

// One row of the decision table. A field left empty is still compared: a 200 without `user` fails
// if the answer names a user.
struct DecisionCase {
  const char* what;
  Params params;
  int status;
  std::string area = "";   // Variable-VANTRY_AREA; the realm of a 401
  std::string entry = "";  // Variable-VANTRY_ENTRY
  std::string user = "";   // Variable-REMOTE_USER
};

TEST_F(GateTest, DecisionTable) {
  // Takes the parameters by value, so each case changes a copy of its own and the calls can be
  // nested.
  auto with = [](Params params, const std::string& name, const std::string& value) {
    params[name] = value;
    return params;
  };
  auto on = [&](Params params, const std::string& host, const std::string& port) {
    return with(with(std::move(params), "SERVER_NAME", host), "SERVER_PORT", port);
  };
  auto without = [](Params params, const std::string& name) {
    params.erase(name);
    return params;
  };
  // The difference between 401 and 403 is whether credentials could help. POST to /mixed without
  // any skips the public entry, which is for GET, and answers 401 because staff may use any
  // method. /closed has no entry to satisfy and answers 403 at once. Bob's HEAD on /priv is 403
  // although his password is right: entry 1 allows HEAD but wants staff, and entry 2 has his group
  // but allows only GET.
  const DecisionCase cases[] = {
      {"no area covers the path", request("/elsewhere"), 200},
      {"segment boundary: /priv does not cover /private", request("/private"), 200},
      {"paths are compared with their case", request("/PRIV"), 200},
      {"public, no credentials", request("/pub/a"), 200, "pub", "1"},
      {"public, wrong credentials", request("/pub", "alice", "nope"), 200, "pub", "1"},
      {"group, no credentials", request("/priv"), 401, "priv"},
      {"group, right password", request("/priv/x/y", "alice", "pw-a"), 200, "priv", "1", "alice"},
      {"group, wrong password", request("/priv", "alice", "pw-b"), 401, "priv"},
      {"unknown user", request("/priv", "zoe", "pw-a"), 401, "priv"},
      {"second entry admits", request("/priv", "bob", "pw-b"), 200, "priv", "2", "bob"},
      {"member of no admitting entry", request("/priv", "bob", "pw-b", "HEAD"), 403},
      {"method in no list", request("/priv", "alice", "pw-a", "DELETE"), 403},
      {"method compared without case", request("/priv", "alice", "pw-a", "head"), 200, "priv", "1",
       "alice"},
      {"longest prefix decides", request("/priv/upload/f", "alice", "pw-a", "POST"), 200, "upload",
       "1", "alice"},
      {"longest prefix decides alone", request("/priv/upload", "alice", "pw-a"), 403},
      {"later public entry", request("/mixed"), 200, "mixed", "3"},
      {"public entry skipped for its method", request("/mixed", "", "", "POST"), 401, "mixed"},
      {"group entry before public", request("/mixed", "alice", "pw-a"), 200, "mixed", "1", "alice"},
      {"area without entries", request("/closed/x", "alice", "pw-a"), 403},
      {"area without entries, no credentials", request("/closed"), 403},
      {"deleted group admits no one", request("/orphan", "alice", "pw-a"), 403},
      {"deleted group, no credentials", request("/orphan"), 403},
      {"hash no crypt can check", request("/priv", "carol", "!locked"), 401, "priv"},
      {"strong hash", request("/priv", "dave", "pw-d"), 200, "priv", "1", "dave"},
      {"dot segments resolved first", request("/pub/../priv"), 401, "priv"},
      {"area for one host and port", on(request("/docs/a"), "intra.example", "8080"), 200, "hosted",
       "1"},
      {"other port: the plain path's area", on(request("/docs/a"), "intra.example", "80"), 401,
       "docs"},
      {"the host with its trailing dot", on(request("/docs/a"), "Intra.Example.", "8080"), 200,
       "hosted", "1"},
      {"the Host header's port does not count",
       with(on(request("/docs/a"), "intra.example", "8080"), "HTTP_HOST", "intra.example:9090"),
       200, "hosted", "1"},
      {"the Host header's host does not count",
       with(on(request("/docs/a"), "intra.example", "8080"), "HTTP_HOST", "other.example:8080"),
       200, "hosted", "1"},
      {"the listening port passed apart wins",
       with(on(request("/docs/a"), "intra.example", "9090"), "VANTRY_SERVER_PORT", "8080"), 200,
       "hosted", "1"},
      {"Apache without the listening port",
       with(on(request("/docs/a"), "intra.example", "8080"), "FCGI_APACHE_ROLE", "AUTHENTICATOR"),
       500},
      {"an area with the scheme's default port", on(request("/dp/x"), "intra.example", "80"), 200,
       "default port", "1"},
      {"the default port covers that port only", on(request("/dp/x"), "intra.example", "8080"),
       200},
      {"a host that is no host name", on(request("/docs/a"), "intra..example", "8080"), 400},
      {"a host with a port in it", on(request("/docs/a"), "intra.example:8080", "8080"), 400},
      {"a port that is no number", on(request("/docs/a"), "intra.example", "+8080"), 500},
      {"no host from the server", without(request("/docs/a"), "SERVER_NAME"), 500},
      {"no port from the server", without(request("/docs/a"), "SERVER_PORT"), 500},
      {"user of another namespace",
       with(request("/secret", "alice", "pw-a"), "VANTRY_NAMESPACE", "ns2"), 401, "secret"},
      {"same name, its own password",
       with(request("/secret", "alice", "pw-2"), "VANTRY_NAMESPACE", "ns2"), 200, "secret", "1",
       "alice"},
      {"Apache's authenticating authorizer",
       with(with(request("/priv"), "REMOTE_USER", "alice"), "REMOTE_PASSWD", "pw-a"), 200, "priv",
       "1", "alice"},
      {"malformed Authorization", with(request("/priv"), "HTTP_AUTHORIZATION", "Basic %%%"), 401,
       "priv"},
  };
  // One authorizer serves all the rows, as in a running gate, so an earlier answer must not change
  // a later one. Rows with wrong passwords add up for an address and user; keep them few, or
  // throttling could turn a 401 into a 403.
  Authorizer authorizer{GateSettings{}};
  for (const DecisionCase& c : cases) {
    Response answer = ask(authorizer, c.params);
    EXPECT_EQ(answer.status, c.status) << c.what;
    if (c.status == 200) {
      // For a path outside all areas the expected area and entry are empty, so this also checks
      // that the answer names none.
      EXPECT_EQ(header(answer, "Variable-VANTRY_AREA"), c.area) << c.what;
      EXPECT_EQ(header(answer, "Variable-VANTRY_ENTRY"), c.entry) << c.what;
      EXPECT_EQ(header(answer, "Variable-REMOTE_USER"), c.user) << c.what;
    }
    if (c.status == 401) {
      EXPECT_EQ(header(answer, "WWW-Authenticate"), "Basic realm=\"" + c.area + "\"") << c.what;
    }
  }
}

// The realm is a quoted string in HTTP, where a bare quote would end it early. Each quote in the
// area's name must therefore arrive with a backslash before it.
TEST_F(GateTest, RealmOfANameWithQuotes) {
  Authorizer authorizer{GateSettings{}};
  Response answer = ask(authorizer, request("/quote"));
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(header(answer, "WWW-Authenticate"), "Basic realm=\"He said \\\"hi\\\"\"");
}

// Every step asks the same authorizer and the same store, so a decision kept from an earlier step
// would show as a wrong status. The steps build on each other: a password or area changed in one
// is still changed in the next.
TEST_F(GateTest, ChangesCountOnTheNextRequest) {
  Authorizer authorizer{GateSettings{}};  // with the cache of verified passwords
  Params alice = request("/priv", "alice", "pw-a");
  ASSERT_EQ(ask(authorizer, alice).status, 200);

  // The password is still right, so the answer is 403 and not 401: who alice is stands, but no
  // entry admits her.
  sql("delete from group_members where namespace='ns1' and uname='alice'");
  EXPECT_EQ(ask(authorizer, alice).status, 403) << "membership removed";
  member("ns1", "staff", "alice");
  EXPECT_EQ(ask(authorizer, alice).status, 200);

  sql("update users set passwd='" + hashPassword("new-pw", PasswordScheme::Des).value() +
      "' where namespace='ns1' and uname='alice'");
  // The old password was verified by the requests above, so a cache that did not notice the new
  // stored hash would still answer 200.
  EXPECT_EQ(ask(authorizer, alice).status, 401) << "password changed";
  EXPECT_EQ(ask(authorizer, request("/priv", "alice", "new-pw")).status, 200);

  // Only the entries go. The area "priv" still covers its path, so the answer becomes 403 and not
  // the 200 of an uncovered path.
  sql("delete from area_acl where namespace='ns1' and name='priv'");
  area("ns1", "priv2", "/priv/x", {{1, kPublic, ""}});
  EXPECT_EQ(ask(authorizer, request("/priv")).status, 403) << "entries deleted";
  EXPECT_EQ(ask(authorizer, request("/priv/x")).status, 200) << "area added";

  // With "priv2" gone from /priv/x, the path falls back to "priv", which has lost its entries:
  // 403.
  sql("update areas set url='/elsewhere' where namespace='ns1' and name='priv2'");
  EXPECT_EQ(ask(authorizer, request("/priv/x")).status, 403) << "area moved away";
  sql("delete from areas where namespace='ns1' and name='closed'");
  EXPECT_EQ(ask(authorizer, request("/closed")).status, 200) << "area deleted";

  sql("delete from users where namespace='ns1' and uname='alice'");
  // Asked on /docs because /priv has no entries left and would answer 403 whether or not the user
  // exists.
  EXPECT_EQ(ask(authorizer, request("/docs", "alice", "new-pw")).status, 401) << "user deleted";
}

// A database from before the areas had a version, until `vantry-setup init`
// brings it up to date: the areas are read at every request, and answer the same.
TEST_F(GateTest, DatabaseWithoutAreasVersionAnswersTheSame) {
  Engine& db = *kelvoEngine(kelvo_, sock_);
  // The embedded engine has one trigger for each kind of change where the server has a single one.
  // The triggers go before the table, so that no later change to the areas fires one that writes
  // to a missing table.
  const char* drop = onServer() ? "DROP TRIGGER areas_version_bump ON areas;"
                                  "DROP TABLE areas_version"
                                : "DROP TRIGGER areas_version_insert;"
                                  "DROP TRIGGER areas_version_update;"
                                  "DROP TRIGGER areas_version_delete;"
                                  "DROP TABLE areas_version";
  ASSERT_TRUE(db.executeScript(drop)) << db.errorMessage();
  // The fixture's store was opened while the version table was there; a new one meets the database
  // as an old installation would have it.
  store_ = std::make_unique<Store>(authHost());
  Authorizer authorizer{GateSettings{}};
  EXPECT_EQ(ask(authorizer, request("/priv", "alice", "pw-a")).status, 200);
  EXPECT_EQ(ask(authorizer, request("/priv/upload/f", "alice", "pw-a", "POST")).status, 200);
  sql("delete from areas where namespace='ns1' and name='upload'");
  // Without "upload" the path belongs to "priv", which lists no POST, so a 403 shows that the
  // deletion was seen.
  EXPECT_EQ(ask(authorizer, request("/priv/upload/f", "alice", "pw-a", "POST")).status, 403)
      << "area deleted";

  ProcessResult init = setup({"init"}, "");
  ASSERT_EQ(init.status, 0) << init.errors;
  store_ = std::make_unique<Store>(authHost());
  // This answer comes from "priv" and makes the store read the areas before the next one is added.
  // The 200 after it then depends on the change being noticed, not on a first read.
  EXPECT_EQ(ask(authorizer, request("/priv/x")).status, 401);
  area("ns1", "x", "/priv/x", {{1, kPublic, ""}});
  EXPECT_EQ(ask(authorizer, request("/priv/x")).status, 200) << "area added after the upgrade";
}

// A backup put in the database file's place, as an operator restores one:
// the gate reads the restored data at the next request.
TEST_F(GateTest, RestoredDatabaseFileCountsOnTheNextRequest) {
  if (onServer()) GTEST_SKIP() << "a file of the embedded engine";
  Authorizer authorizer{GateSettings{}};
  std::filesystem::path file = dir_ / "quillon.db";
  std::filesystem::path backup = dir_ / "backup.db";
  Engine& db = *kelvoEngine(kelvo_, sock_);
  // Writes a complete copy of the database as it is now, with "priv" still in it, while the
  // connection stays open.
  ASSERT_TRUE(db.executeScript("VACUUM INTO '" + backup.string() + "'")) << db.errorMessage();
  sql("delete from areas where namespace='ns1' and name='priv'");
  // Shows that the gate has seen the deletion, so the 401 after the restore can come only from the
  // restored file.
  ASSERT_EQ(ask(authorizer, request("/priv")).status, 200);

  // Moves the changes in the write-ahead log into the main file and empties the log. Otherwise
  // pages logged for the old file could be applied to the restored one.
  ASSERT_TRUE(db.executeScript("PRAGMA wal_checkpoint(TRUNCATE)")) << db.errorMessage();
  // The rename swaps the file under its name while open connections still hold the old one, so the
  // gate has to notice that the path now leads to another file.
  std::filesystem::rename(backup, file);
  EXPECT_EQ(ask(authorizer, request("/priv")).status, 401) << "the restored area";
  EXPECT_EQ(ask(authorizer, request("/priv", "alice", "pw-a")).status, 200);
}

TEST_F(GateTest, GoneDatabaseFileAnswers503UntilItIsBack) {
  if (onServer()) GTEST_SKIP() << "a file of the embedded engine";
  Authorizer authorizer{GateSettings{}};
  std::filesystem::path file = dir_ / "quillon.db";
  std::filesystem::path moved = dir_ / "moved.db";
  ASSERT_EQ(ask(authorizer, request("/priv")).status, 401);

  // An open file stays readable after a rename, so a gate that trusted its open connection would
  // go on answering 401. The 503 shows that it checks the path.
  std::filesystem::rename(file, moved);
  EXPECT_EQ(ask(authorizer, request("/priv")).status, 503) << "moved away";
  // Even a public area needs the database to be recognised, so without it the gate does not let
  // the request through.
  EXPECT_EQ(ask(authorizer, request("/pub")).status, 503);
  std::filesystem::rename(moved, file);
  EXPECT_EQ(ask(authorizer, request("/priv")).status, 401) << "back";
}

// With a limit of 3, three wrong passwords get 401 each and the fourth request gets 403. The count
// belongs to a pair of address and user, and the steps at the end change one of the two at a time.
TEST_F(GateTest, ThrottlesWrongPasswordsPerAddressAndUser) {
  GateSettings settings;
  settings.throttle.failures = 3;
  Authorizer authorizer{settings};
  // A name that does not exist, or whose stored value is no hash, counts as a
  // wrong password does.
  for (const char* name : {"nobody", "carol"}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ask(authorizer, request("/priv", name, "guess")).status, 401) << name;
    }
    EXPECT_EQ(ask(authorizer, request("/priv", name, "guess")).status, 403) << name;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ask(authorizer, request("/priv", "alice", "wrong")).status, 401);
  }
  // The right password is refused as well; otherwise someone guessing could tell from the answer
  // when a guess was correct.
  EXPECT_EQ(ask(authorizer, request("/priv", "alice", "pw-a")).status, 403) << "throttled";
  // A public entry needs no password, so the throttle does not apply to it.
  EXPECT_EQ(ask(authorizer, request("/pub", "alice", "pw-a")).status, 200) << "public still open";

  Params otherAddress = request("/priv", "alice", "pw-a");
  otherAddress["REMOTE_ADDR"] = "192.0.2.2";
  EXPECT_EQ(ask(authorizer, otherAddress).status, 200);
  // Nine failures have come from this address by now, all under other names, and bob is still
  // admitted.
  EXPECT_EQ(ask(authorizer, request("/priv", "bob", "pw-b")).status, 200);
}

// Asks for a public area on purpose: not even that may be answered when the namespace is missing
// or unknown, because the web server's configuration is at fault and not the visitor.
TEST_F(GateTest, NamespaceMissingOrUnknownIsAConfigurationError) {
  Authorizer authorizer{GateSettings{}};
  Params missing = request("/pub");
  missing.erase("VANTRY_NAMESPACE");
  Params unknown = request("/pub");
  unknown["VANTRY_NAMESPACE"] = "nope";
  EXPECT_EQ(ask(authorizer, missing).status, 500);
  EXPECT_EQ(ask(authorizer, unknown).status, 500);
}

// --- the daemon -----------------------------------------------------------------------

class GateDaemonTest : public GateTest {
 protected:
  std::filesystem::path socket() const { return dir_ / "gate.sock"; }
};

TEST_F(GateDaemonTest, AnswersBothRolesAndRefusesBadPaths) {
  GateDaemon gate(conf_, socket());
  // Both roles must give the same status and headers, since some servers can ask only a responder.
  for (FcgiRole role : {FcgiRole::Authorizer, FcgiRole::Responder}) {
    GateAnswer allowed = askGate(socket(), request("/priv", "alice", "pw-a"), role);
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(allowed.headers["Variable-REMOTE_USER"], "alice");
    GateAnswer challenge = askGate(socket(), request("/priv"), role);
    EXPECT_EQ(challenge.status, 401);
    EXPECT_EQ(challenge.headers["WWW-Authenticate"], "Basic realm=\"priv\"");
  }
  // Paths that the servers refuse themselves before asking, but not all of them.
  for (const char* uri : {"/priv%2Fx", "/pub/%2f../priv", "/pub%00", "/pub/%zz", "/pub/%4",
                          "/../priv", "/pub/../../priv"}) {
    EXPECT_EQ(askGate(socket(), request(uri)).status, 400) << uri;
  }
  Params noNamespace = request("/pub");
  noNamespace.erase("VANTRY_NAMESPACE");
  EXPECT_EQ(askGate(socket(), noNamespace).status, 500);
  // The log is read while the daemon still runs: the file receives its standard error directly.
  EXPECT_NE(gate.log().find("no VANTRY_NAMESPACE"), std::string::npos) << gate.log();
  EXPECT_EQ(gate.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(socket())) << "the socket is removed at the end";
}

// A web server that keeps its connections (nginx's fastcgi_keep_conn) asks
// several times on each; a kept connection waiting for its next request must
// hold no worker, or more kept connections than workers would starve the rest.
TEST_F(GateDaemonTest, KeptConnectionsCarryRequestsAndHoldNoWorker) {
  GateDaemon gate(conf_, socket());  // two workers
  std::vector<std::unique_ptr<GateConnection>> kept;
  // Three kept connections against two workers. If each held a worker, the third request would
  // wait until its 10 s receive timeout and fail the test.
  for (int i = 0; i < 3; ++i) {
    kept.push_back(std::make_unique<GateConnection>(socket()));
    EXPECT_EQ(
        kept.back()->ask(request("/priv", "alice", "pw-a"), FcgiRole::Authorizer, true).status,
        200);
  }
  EXPECT_EQ(askGate(socket(), request("/priv")).status, 401) << "a new connection is answered";
  for (auto& connection : kept) {
    // The first request on this connection carried alice's password and this one carries none, so
    // a 401 shows that nothing is left over from the request before.
    EXPECT_EQ(connection->ask(request("/priv"), FcgiRole::Authorizer, true).status, 401);
    // Does not ask to keep the connection, so the gate must close it after the answer, which the
    // next line checks.
    EXPECT_EQ(connection->ask(request("/priv", "alice", "pw-a")).status, 200);
    EXPECT_TRUE(connection->closedByGate()) << "closed after a request that does not ask to keep";
  }
  EXPECT_EQ(gate.stop(), 0);
}

TEST_F(GateDaemonTest, DatabaseFailureAnswers503AndRecovers) {
  GateDaemon gate(conf_, socket());
  ASSERT_EQ(askGate(socket(), request("/pub")).status, 200);
  // Breaks the reads of the entries while the daemon runs and its connections are open.
  ASSERT_TRUE(kelvoEngine(kelvo_, sock_)->executeScript("DROP TABLE area_acl"));
  EXPECT_EQ(askGate(socket(), request("/pub")).status, 503);
  // The second failure matters for the log check below, which allows one message for the whole
  // spell.
  EXPECT_EQ(askGate(socket(), request("/pub")).status, 503);
  ProcessResult init = setup({"init"}, "");
  ASSERT_EQ(init.status, 0) << init.errors;
  // Recovered; the entries went with the table, so the area admits no one.
  EXPECT_EQ(askGate(socket(), request("/priv")).status, 403);

  std::string log = gate.log();
  std::size_t first = log.find("the database is not available");
  ASSERT_NE(first, std::string::npos) << log;
  // The search starts one character after the first hit, so it finds only a second message.
  EXPECT_EQ(log.find("the database is not available", first + 1), std::string::npos)
      << "logged once per failure spell:\n"
      << log;
  EXPECT_NE(log.find("available again"), std::string::npos) << log;
}

// Each case has one fault and names a piece of the message it must cause, so a start that fails
// for another reason does not pass.
TEST_F(GateDaemonTest, BadStartsExitWithStatus2) {
  std::filesystem::path missingConf = dir_ / "missing.conf";
  std::filesystem::path badScheme = dir_ / "bad-scheme.conf";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the gate reads it.
  std::ofstream(badScheme) << "[quillon]\nauth_host = " << authHost()
                           << "\n[vantry]\npassword_scheme = rot13\n";
  struct Case {
    std::vector<std::string> args;
    std::string conf;
    const char* message;
  } cases[] = {
      {{"--bogus"}, conf_.string(), "unknown option"},
      {{"--threads"}, conf_.string(), "missing value"},
      {{"--cache-ttl", "soon"}, conf_.string(), "bad value"},
      {{"--listen", "unix:" + (dir_ / "no/such/dir.sock").string()}, conf_.string(), "cannot bind"},
      {{"--listen", "unix:" + conf_.string()}, conf_.string(), "no socket"},
      {{"--listen", "127.0.0.1"}, conf_.string(), "bad listen address"},
      {{"--listen", "unix:" + socket().string()}, missingConf.string(), "configuration file"},
      {{"--listen", "unix:" + socket().string()}, badScheme.string(), "Unknown password_scheme"},
      {{}, conf_.string(), "no --listen"},
  };
  for (const Case& c : cases) {
    ProcessResult result = runProcess(VANTRY_GATE_BIN, c.args, {{"KELVO_CONF", c.conf}}, "");
    EXPECT_EQ(result.status, 2) << c.message << ": " << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  }
  ProcessResult help = runProcess(VANTRY_GATE_BIN, {"--help"}, {}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--cache-ttl"), std::string::npos);
}

// The password comes on standard input, not among the arguments. The exit status follows the
// decision, 0 for allowed and 1 for refused, apart from the 2 of a bad start.
TEST_F(GateDaemonTest, ExplainTellsWhyPerEntry) {
  Env env = {{"KELVO_CONF", conf_.string()}};
  ProcessResult allowed =
      runProcess(VANTRY_GATE_BIN, {"explain", "ns1", "/priv/a", "bob"}, env, "pw-b\n");
  EXPECT_EQ(allowed.status, 0) << allowed.errors;
  EXPECT_NE(allowed.output.find("area: 'priv'"), std::string::npos) << allowed.output;
  EXPECT_NE(allowed.output.find("entry 1: group 'staff', methods 'GET, HEAD': does not admit: "
                                "the user is not a member of its group"),
            std::string::npos)
      << allowed.output;
  EXPECT_NE(allowed.output.find("entry 2: group 'readers', methods 'GET': admits"),
            std::string::npos)
      << allowed.output;
  EXPECT_NE(allowed.output.find("decision: 200, allowed by entry 2"), std::string::npos)
      << allowed.output;

  ProcessResult refused =
      runProcess(VANTRY_GATE_BIN, {"explain", "ns1", "http://intra.example/docs", "alice", "PUT"},
                 env, "wrong\n");
  EXPECT_EQ(refused.status, 1) << refused.errors;
  EXPECT_NE(refused.output.find("the password is wrong"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("decision: 401"), std::string::npos) << refused.output;
}

// Names, access-control texts, the URL and the user reach the terminal with
// their control bytes escaped: none paints a line of its own.
TEST_F(GateDaemonTest, ExplainEscapesWhatItPrints) {
  // On a terminal the escape sequence erases the current line and the newline begins another, so
  // unescaped text could show a forged decision in place of the real one.
  const std::string fake = "\x1b[2K\ndecision: 200, allowed by entry 1";
  area("ns1", "evil" + fake, "/evil-area", {{1, "staff", ""}});
  area("ns1", "evil group", "/evil-group", {{1, "staff" + fake, ""}});
  area("ns1", "evil acl", "/evil-acl", {{1, "staff", "PUT" + fake}});
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"area name", {"explain", "ns1", "/evil-area", "alice"}},
      {"group name", {"explain", "ns1", "/evil-group", "alice"}},
      {"access-control text", {"explain", "ns1", "/evil-acl", "alice"}},
      {"URL", {"explain", "ns1", "/priv" + fake, "alice"}},
      {"user name", {"explain", "ns1", "/priv", "alice" + fake}},
      {"namespace", {"explain", "ns1" + fake, "/priv"}},
  };
  Env env = {{"KELVO_CONF", conf_.string()}};
  for (const Case& c : cases) {
    ProcessResult result = runProcess(VANTRY_GATE_BIN, c.args, env, "pw-a\n");
    int decisions = 0;
    std::size_t start = 0;
    while (start < result.output.size()) {
      std::size_t end = result.output.find('\n', start);
      // Counts only lines that begin with the word. An escaped newline keeps the forged text
      // inside its own line, which leaves the one real decision; a raw newline would make two.
      if (result.output.compare(start, 8, "decision") == 0) ++decisions;
      start = end == std::string::npos ? result.output.size() : end + 1;
    }
    EXPECT_EQ(decisions, 1) << c.what << ":\n" << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << c.what;
    // The escaped text must be there, so leaving the value out of the output does not pass either.
    EXPECT_NE(result.output.find("\\x1b[2K\\x0adecision: 200"), std::string::npos)
        << c.what << ":\n"
        << result.output;
  }
}

}  // namespace
}  // namespace vantry::testing
