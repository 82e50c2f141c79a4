// The count of failed sign-ins in front of the management pages, driven
// through the CGI as a browser would: the pairs it blocks, those it leaves
// alone, its settings, and the audit rows every failure leaves.
#include <ctime>
#include <fstream>
#include <future>

#include "client/query_text.h"
#include "tests/cgi_harness.h"
#include "tests/page_texts.h"

namespace vantry::testing {
namespace {

// The four answers a sign-in can get in these tests. expectSeen turns each into checks on the
// response, so a new value needs a branch there.
enum class Seen { Menu, BadPasswd, InvalidUsername, Throttled };

// One sign-in (or, with `sql`, a change of the stored rows that stands for
// time passing).
struct Step {
  // Sent as REMOTE_ADDR; together with the user name it selects the row that counts the failures.
  std::string address;
  std::string user;
  std::string password;
  Seen seen = Seen::Menu;
  // When this is not empty, the loop runs the statement and ignores the other fields. The default
  // lets ordinary steps leave it out.
  std::string sql = {};
};

// Gives a run of equal steps, to be combined with others through join: times(9, step) stands for
// nine sign-ins in a row.
std::vector<Step> times(int count, const Step& step) {
  return std::vector<Step>(static_cast<std::size_t>(count), step);
}

// Each part is a vector, so a single step is written in braces of its own, as in {adminRight}.
// Order is kept, and it matters because every step depends on the count left by those before it.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const std::vector<Step>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Rows as they stand when their window (or their block) ended long ago.
const Step kWindowEnded{"", "", "", Seen::Menu, "update signin_failures set first_at=1"};
// Only the end of the block is moved, to one second after the epoch. The row and its failure count
// stay, so the code under test must itself notice that they no longer apply.
const Step kBlockEnded{"", "", "", Seen::Menu, "update signin_failures set blocked_until=1"};

const std::string kA = "192.0.2.10";
const std::string kB = "192.0.2.11";

class SignInThrottleTest : public CgiTest {
 protected:
  // The base class goes first because addManager needs the database it prepares. Carol is a second
  // valid user with all six privilege bits (0x3f), needed to show that a block on admin does not
  // reach her from the same address.
  void SetUp() override {
    CgiTest::SetUp();
    addManager("carol", "carolpw", {{"SuperUser", 0x3f}});
  }

  CgiResponse signIn(const std::string& address, const std::string& user,
                     const std::string& password) {
    return get("/MENU", "",
               {{"REMOTE_ADDR", address}, {"HTTP_AUTHORIZATION", basicAuth(user, password)}});
  }

  // Replaces the whole file, so settings from an earlier case do not linger. The given lines land
  // in the [vantry] section and must bring their own line ends; with none given, the built-in
  // limits apply.
  void withConfiguration(const std::string& lines) {
    std::ofstream(conf_, std::ios::trunc)
        << "[quillon]\nauth_host = " << authHost() << "\n[vantry]\n"
        << lines;
  }

  // The throttled page as the pair's row says it, Retry-After apart.
  void expectThrottledPage(const CgiResponse& r, const Step& step) {
    // Names other than the two managers share one row per address: n1 to n11 are all looked up
    // under the same key, not under their own names.
    std::string bucket = step.user == "admin" || step.user == "carol" ? step.user : "";
    std::vector<StoredRow> row = rows(formatQueryText(
        "select blocked_until from signin_failures where address='%s' and uname='%s'",
        {step.address, bucket}));
    ASSERT_EQ(row.size(), 1u);
    long until = row[0].number(0);
    std::time_t time = until;
    // The page states its time in UTC, so the stored second is converted with gmtime_r; local time
    // would make the result depend on the machine's zone.
    std::tm parts{};
    gmtime_r(&time, &parts);
    char clock[32];
    std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &parts);

    const std::string prefix = "Status: 429 Too Many Requests\nRetry-After: ";
    // The arithmetic below relies on this prefix, so the helper stops here if it is absent.
    ASSERT_TRUE(r.output.starts_with(prefix)) << r.output;
    std::size_t end = r.output.find('\n', prefix.size());
    long retryAfter = std::stol(r.output.substr(prefix.size(), end - prefix.size()));
    long now = static_cast<long>(std::time(nullptr));
    // The CGI read its clock a little before this line does, hence two seconds of slack. With a
    // block ending at 1000 and a page made at 900, the header says 100; checked at 901, values
    // from 97 to 101 pass.
    EXPECT_GE(retryAfter, until - now - 2);
    EXPECT_LE(retryAfter, until - now + 2);
    // From here on the page is compared in full, and its time is built from the stored row, so
    // page and row have to agree.
    EXPECT_EQ(r.output.substr(end + 1),
              "Server: Quillon_2\n"
              "Content-Type: text/html\n\n"
              "<BODY BGCOLOR=#FFFFFF TEXT=#0606A0 LINK=#0000FF VLINK=#0000FF>\n"
              "<P><BR><CENTER><IMG SRC=/Quarvex/graphics/banner.gif><P><BR>\n"
              "<H1><I>Too Many Failed Sign-Ins</I></H1></CENTER><P><BR><BR><BR>\n"
              "<CENTER><H3>Too many failed sign-ins with this user name from your address. "
              "Try again after " +
                  std::string(clock) + " UTC.</H3></CENTER><P><BR><BR><BR>\n" + kPageFooter);
  }

  void expectSeen(const CgiResponse& r, const Step& step, const std::string& where) {
    switch (step.seen) {
      case Seen::Menu:
        EXPECT_EQ(r.status, 0) << where << r.output.substr(0, 400);
        EXPECT_NE(r.body().find("Super User Management"), std::string::npos) << where;
        break;
      case Seen::BadPasswd:
        // Refusals are compared as whole pages, so a wrong password and an unknown name cannot be
        // mixed up.
        EXPECT_EQ(r.output, accessDeniedText("Bad Passwd")) << where;
        break;
      case Seen::InvalidUsername:
        EXPECT_EQ(r.output, accessDeniedText("Invalid Username")) << where;
        break;
      case Seen::Throttled:
        EXPECT_EQ(r.status, 1) << where;
        expectThrottledPage(r, step);
        break;
    }
  }
};

TEST_F(SignInThrottleTest, BlocksThePairThatFailsTooOften) {
  const Step adminWrong{kA, "admin", "wrong", Seen::BadPasswd};
  const Step adminRight{kA, "admin", "secret", Seen::Menu};
  // It carries the right password on purpose: a block has to refuse even that.
  const Step adminBlocked{kA, "admin", "secret", Seen::Throttled};
  // The tenth failure still gets the ordinary refusal; the attempt after it is the first one
  // throttled. In the window case 9 and 9 failures make 18, yet the right password gets in,
  // because the count restarted in between. The success case shows the same: after nine failures
  // and a sign-in, ten more are needed.
  const struct {
    const char* name;
    std::string configuration;
    std::vector<Step> steps;
  } cases[] = {
      {"ten wrong passwords block the pair, and only the pair", "",
       join({times(10, adminWrong),
             {adminBlocked,
              {kA, "admin", "wrong", Seen::Throttled},
              {kB, "admin", "secret", Seen::Menu},
              {kA, "carol", "carolpw", Seen::Menu},
              {kA, "nobody", "x", Seen::InvalidUsername}}})},
      {"invented names share one count per address",
       "",
       {{kA, "n1", "x", Seen::InvalidUsername},
        {kA, "n2", "x", Seen::InvalidUsername},
        {kA, "n3", "x", Seen::InvalidUsername},
        {kA, "n4", "x", Seen::InvalidUsername},
        {kA, "n5", "x", Seen::InvalidUsername},
        {kA, "n6", "x", Seen::InvalidUsername},
        {kA, "n7", "x", Seen::InvalidUsername},
        {kA, "n8", "x", Seen::InvalidUsername},
        {kA, "n9", "x", Seen::InvalidUsername},
        {kA, "n10", "x", Seen::InvalidUsername},
        {kA, "n11", "x", Seen::Throttled},
        {kA, "admin", "secret", Seen::Menu},
        {kB, "n12", "x", Seen::InvalidUsername}}},
      {"a success clears the count", "",
       join({times(9, adminWrong), {adminRight}, times(10, adminWrong), {adminBlocked}})},
      {"a window that ended starts the count anew", "",
       join({times(9, adminWrong), {kWindowEnded}, times(9, adminWrong), {adminRight}})},
      {"a block that ended lets the right password in, and counts anew", "",
       join({times(10, adminWrong),
             {adminBlocked, kBlockEnded},
             times(9, adminWrong),
             {adminRight}})},
      {"the limits come from the configuration",
       "signin_failures = 3\nsignin_window = 60\nsignin_block = 7200\n",
       join({times(3, adminWrong), {adminBlocked}})},
  };
  for (const auto& c : cases) {
    // The cases reuse the same address and user, so counts left by one would block the next too
    // early.
    sql("delete from signin_failures");
    withConfiguration(c.configuration);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (!step.sql.empty()) {
        sql(step.sql);
        continue;
      }
      // The label gives the case and a step number starting at 1, since many steps in a run are
      // identical.
      expectSeen(signIn(step.address, step.user, step.password), step,
                 std::string(c.name) + ", step " + std::to_string(i + 1) + ": ");
    }
  }
  // The block of 7200 seconds of the last case.
  std::vector<StoredRow> blocked =
      rows("select blocked_until from signin_failures where uname='admin'");
  ASSERT_EQ(blocked.size(), 1u);
  // The block was set to end 7200 seconds after it began; 200 are allowed for the run. This reads
  // what the last case left, so that case has to stay last.
  EXPECT_GT(blocked[0].number(0), static_cast<long>(std::time(nullptr)) + 7000);
}

TEST_F(SignInThrottleTest, SettingsOutsideTheRuleStopTheFailedSignIn) {
  expectLog_ = true;
  // Zero, a word, a negative number, a number with a trailing letter and one that is too large:
  // each must be rejected, not cut down to something usable.
  for (const char* line : {"signin_failures = 0", "signin_window = ten", "signin_block = -5",
                           "signin_failures = 3x", "signin_block = 1000000001"}) {
    withConfiguration(std::string(line) + "\n");
    // With a wrong password the answer would normally be the refusal page; the settings error has
    // to take its place.
    CgiResponse r = signIn(kA, "admin", "wrong");
    EXPECT_EQ(r.output, errorPageText("The sign-in limits in the configuration are not valid"))
        << line;
    // The visitor's page names no setting; the place to look is given in the error output only.
    EXPECT_NE(r.errors.find("in section [vantry] of"), std::string::npos) << line << r.errors;
  }
}

// Rows whose window and block have both ended go with the next failure;
// a block still running stays.
TEST_F(SignInThrottleTest, RemovesRowsThatCountNoMore) {
  long now = static_cast<long>(std::time(nullptr));
  // Window long over and no block: the one row here that must go.
  sql("insert into signin_failures (address,uname,failures,first_at,blocked_until) values "
      "('192.0.2.50','admin',3,1,0)");
  // The window is just as old, but the block runs for another 100 seconds, so the row must stay.
  sql(
      formatQueryText("insert into signin_failures (address,uname,failures,first_at,blocked_until) "
                      "values ('192.0.2.51','admin',10,1,%d)",
                      {now + 100}));
  // Never blocked, but its window opened only ten seconds ago, so its two failures still count.
  sql(
      formatQueryText("insert into signin_failures (address,uname,failures,first_at,blocked_until) "
                      "values ('192.0.2.52','admin',2,%d,0)",
                      {now - 10}));
  // This failure sets off the removal and also adds a row of its own, which is why kA is in the
  // expected list.
  signIn(kA, "admin", "wrong");
  std::vector<StoredRow> left = rows("select address from signin_failures order by address");
  std::vector<std::string> addresses;
  for (const StoredRow& row : left) addresses.push_back(row.at(0));
  EXPECT_EQ(addresses, (std::vector<std::string>{kA, "192.0.2.51", "192.0.2.52"}));
}

// Failures at once, from as many processes, each count: none is lost to
// another's update of the same row.
TEST_F(SignInThrottleTest, FailuresAtOnceAllCount) {
  // Twelve failures would pass the built-in limit of ten and some would be throttled; at 100 each
  // gets the ordinary refusal.
  withConfiguration("signin_failures = 100\n");
  constexpr int kAtOnce = 12;
  std::vector<std::future<CgiResponse>> requests;
  for (int i = 0; i < kAtOnce; ++i) {
    // The explicit policy gives each request its own thread. Under the default one, calls could be
    // deferred until get() and run one after another, and nothing would compete for the row.
    requests.push_back(
        std::async(std::launch::async, [this] { return signIn(kA, "admin", "wrong"); }));
  }
  // Waiting for every answer comes before the row is read, or the count could be taken too early.
  for (std::future<CgiResponse>& request : requests) {
    EXPECT_EQ(request.get().output, accessDeniedText("Bad Passwd"));
  }
  std::vector<StoredRow> counted = rows("select failures from signin_failures where uname='admin'");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].number(0), kAtOnce);
  EXPECT_EQ(rows("select id from audit_log").size(), static_cast<std::size_t>(kAtOnce));
}

TEST_F(SignInThrottleTest, EveryFailedSignInLeavesOneAuditRow) {
  // With a limit of 2, admin's failures in the first and third case use it up, so the fourth is
  // throttled. The unknown name between them counts separately.
  withConfiguration("signin_failures = 2\n");
  const struct {
    // The second case has a password typed into the name field, which is why the log must say
    // "unknown user" and not repeat the name.
    std::string user;
    std::string password;
    const char* actor;
    const char* reason;
  } cases[] = {
      {"admin", "Wrong-Pass-1", "admin", "wrong password"},
      {"Typed-Pass-2", "x", "unknown user", "unknown user"},
      {"admin", "Wrong-Pass-3", "admin", "wrong password"},
      {"admin", "Right-But-Late", "admin", "throttled"},
  };
  for (const auto& c : cases) signIn(kA, c.user, c.password);
  signIn(kB, "admin", "secret");  // a success leaves none

  std::vector<StoredRow> logged =
      rows("select at, actor, address, namespace, action, outcome, reason from audit_log");
  // Four rows for five sign-ins: the successful one adds none. The size must match before the rows
  // are compared by index.
  ASSERT_EQ(logged.size(), std::size(cases));
  for (std::size_t i = 0; i < logged.size(); ++i) {
    const StoredRow& row = logged[i];
    // The time differs from run to run, so only its length is checked; the comparison below skips
    // that column.
    EXPECT_EQ(row.at(0).size(), 20u) << row.at(0);
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()),
              (std::vector<std::string>{cases[i].actor, kA, "SuperUser", "sign-in", "refused",
                                        cases[i].reason}));
  }
  // Neither a password nor a name that is no management user's.
  std::vector<StoredRow> everything = rows(
      "select at, actor, os_user, address, namespace, action, uname, group, area, target, "
      "new_name, added, removed, detail, outcome, reason from audit_log");
  for (const StoredRow& row : everything) {
    for (const std::string& value : row) {
      // These fragments cover all the passwords used here. The search is case-sensitive, so the
      // reason "wrong password" does not match "Pass".
      for (const char* secret : {"Pass", "Late", "secret"}) {
        EXPECT_EQ(value.find(secret), std::string::npos) << value;
      }
    }
  }
  // The log command must show the same event, again without the name that was typed.
  ProcessResult log = setup({"log"}, "");
  EXPECT_NE(log.output.find(kA + " SuperUser sign-in refused: unknown user"), std::string::npos)
      << log.output;
}

}  // namespace
}  // namespace vantry::testing
