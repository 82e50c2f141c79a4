// The rules that keep management rights where they were given, tried the way
// an attacker or a careless operator would: escalation through every module,
// lock-out, names that do not exist, edits of what is gone, an action racing
// the delete of its namespace, and edits and deletes of one row racing.
#include "access/rights.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "access/auth.h"
#include "client/engine.h"
#include "tests/groups_fixture.h"

namespace vantry::testing {
namespace {

constexpr const char* kHoldsMore =
    "You cannot change a management user who holds rights that you do not hold!";
constexpr const char* kAdministersMore =
    "You cannot change a management user who administers a group that you do not administer!";
constexpr const char* kGrantsMore =
    "You can grant only the privileges that you hold yourself in that namespace!";
constexpr const char* kLockOut =
    "Refused: afterwards no management user would hold every privilege over SuperUser, and "
    "nobody could grant privileges any more!";

// admin holds every bit over SuperUser. pat holds only the privilege bit
// there, nora only the namespace bit; uma and peer hold the user bit there
// and each administers one group of alpha; low holds the user bit and
// administers nothing; fresh holds nothing yet.
class RightsTest : public GroupsFixture {
 protected:
  void SetUp() override {
    GroupsFixture::SetUp();
    sql("insert into namespaces (namespace,descr) values ('SuperUser','Management users')");
    sql("insert into namespaces (namespace,descr) values ('alpha','A')");
    addManager("pat", "pw", {{"SuperUser", PRIV_PRIV}, {"alpha", PRIV_USER}});
    addManager("nora", "pw", {{"SuperUser", PRIV_NAMESPACE}});
    addManager("uma", "pw", {{"SuperUser", PRIV_USER}, {"alpha", PRIV_MEMBER}});
    addManager("peer", "pw", {{"SuperUser", PRIV_USER}, {"alpha", PRIV_MEMBER}});
    addManager("low", "pw", {{"SuperUser", PRIV_USER}});
    addManager("fresh", "pw", {{"SuperUser", 0}});
    addGroup("alpha", "staff", "d");
    addGroup("alpha", "ops", "d");
    addAdmin("alpha", "staff", "uma");
    addAdmin("alpha", "ops", "peer");
  }

  // Every row that rights and names live in.
  std::vector<StoredRow> everything() {
    std::vector<StoredRow> all = snapshot();
    for (const char* query : {"select namespace,uname,passwd,full_name from users order by "
                              "namespace,uname",
                              "select namespace,uname,level from perms order by namespace,uname",
                              "select namespace,descr from namespaces order by namespace"}) {
      for (StoredRow& row : rows(query)) all.push_back(std::move(row));
      all.push_back({"--"});
    }
    return all;
  }

  CgiResponse postAs(const std::string& user, const std::string& path, Fields fields) {
    return post(path, formBody(fields), as(user, user == kAdmin ? kAdminPassword : "pw"));
  }

  void addArea(const std::string& ns, const std::string& name, const std::string& url) {
    insert("insert into areas (name,url,namespace) values ('%s','%s','%s')", {name, url, ns});
  }

  std::string levelOf(const std::string& ns, const std::string& uname) {
    std::vector<StoredRow> found =
        rows("select level from perms where namespace='" + ns + "' and uname='" + uname + "'");
    return found.empty() ? "none" : found[0][0];
  }
};

struct Refusal {
  std::string user, path;
  Fields fields;
  std::string message;
};

void expectRefused(const Refusal& c, const CgiResponse& r) {
  EXPECT_EQ(r.status, 1) << c.user << " " << c.path << " " << formBody(c.fields);
  EXPECT_NE(r.output.find("Vantry Error!  -  " + c.message), std::string::npos)
      << c.user << " " << c.path << " " << formBody(c.fields) << "\n"
      << r.output;
}

const Fields kEveryBox = {{"USER_P", "on"}, {"AREA_P", "on"}, {"GROUP_P", "on"},
                          {"MEM_P", "on"},  {"PRIV_P", "on"}, {"NAME_P", "on"}};

Fields withBoxes(Fields fields, const Fields& boxes) {
  fields.insert(fields.end(), boxes.begin(), boxes.end());
  return fields;
}

TEST_F(RightsTest, NobodyGainsOrTakesRightsHeDoesNotHold) {
  const Refusal cases[] = {
      // The privilege bit alone: every bit for himself, none for admin.
      {"pat", "/PM/UP", withBoxes({{"UNAME", "pat"}, {"SPACE", "SuperUser"}}, kEveryBox),
       kGrantsMore},
      {"pat", "/PM/UP", withBoxes({{"UNAME", "pat"}, {"SPACE", "alpha"}}, {{"AREA_P", "on"}}),
       kGrantsMore},
      {"pat", "/PM/UP", {{"UNAME", "admin"}, {"SPACE", "SuperUser"}}, kHoldsMore},
      {"pat", "/PM/UP", {{"UNAME", "low"}, {"SPACE", "SuperUser"}}, kHoldsMore},
      // The namespace bit alone: removing the full administrator's rights.
      {"nora",
       "/NM/EN",
       {{"NAMESPACE", "SuperUser"}, {"OLDNS", "SuperUser"}, {"DESCR", "M"}, {"REMOVE", "admin"}},
       kHoldsMore},
      // The user bit and one group: a peer with no more bits, but another group.
      {"uma",
       "/UM/EU",
       {{"UNAME", "peer"}, {"OLD_UNAME", "peer"}, {"FULL_NAME", "P"}, {"PASSWD", "mine now"}},
       kAdministersMore},
      {"uma", "/UM/DU", {{"UNAME", "peer"}}, kAdministersMore},
      {"low", "/UM/DU", {{"UNAME", "pat"}}, kHoldsMore},
      {"low",
       "/UM/EU",
       {{"UNAME", "admin"}, {"OLD_UNAME", "admin"}, {"FULL_NAME", "A"}, {"PASSWD", "***"}},
       kHoldsMore},
  };
  std::vector<StoredRow> before = everything();
  for (const Refusal& c : cases) expectRefused(c, postAs(c.user, c.path, c.fields));
  EXPECT_EQ(everything(), before);
}

TEST_F(RightsTest, WhatEachMayStillDo) {
  // Bits he holds himself, to one who holds none he lacks.
  CgiResponse r = postAs(
      "pat", "/PM/UP", withBoxes({{"UNAME", "fresh"}, {"SPACE", "SuperUser"}}, {{"PRIV_P", "on"}}));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(levelOf("SuperUser", "fresh"), "16");
  // Himself: dropping a bit, keeping one.
  r = postAs("pat", "/PM/UP", withBoxes({{"UNAME", "pat"}, {"SPACE", "alpha"}}, {}));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(levelOf("alpha", "pat"), "0");
  // A peer with no more bits and no group of his own.
  r = postAs("uma", "/UM/EU",
             {{"UNAME", "low"}, {"OLD_UNAME", "low"}, {"FULL_NAME", "L"}, {"PASSWD", "new"}});
  EXPECT_EQ(r.status, 0) << r.output;

  // The full administrator edits and deletes a manager who holds rights where
  // he himself has no row.
  addManager("far", "pw", {{"zeta", kEveryPrivilege}});
  addAdmin("zeta", "g", "far");
  r = postAs(kAdmin, "/UM/EU",
             {{"UNAME", "far2"}, {"OLD_UNAME", "far"}, {"FULL_NAME", "F"}, {"PASSWD", "***"}});
  EXPECT_EQ(r.status, 0) << r.output;
  r = postAs(kAdmin, "/UM/DU", {{"UNAME", "far2"}});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(rows("select uname from perms where uname='far2'").empty());
}

TEST_F(RightsTest, TheLastFullAdministratorStays) {
  // A full level without a user who could sign in counts for nothing.
  sql("insert into perms (namespace,uname,level) values ('SuperUser','phantom',63)");
  const Refusal cases[] = {
      {kAdmin, "/PM/UP",
       withBoxes({{"UNAME", "admin"}, {"SPACE", "SuperUser"}}, {{"USER_P", "on"}}), kLockOut},
      {kAdmin,
       "/NM/EN",
       {{"NAMESPACE", "SuperUser"}, {"OLDNS", "SuperUser"}, {"DESCR", "M"}, {"REMOVE", "admin"}},
       kLockOut},
      {kAdmin, "/UM/DU", {{"UNAME", "admin"}}, "You cannot delete yourself!"},
  };
  std::vector<StoredRow> before = everything();
  for (const Refusal& c : cases) expectRefused(c, postAs(c.user, c.path, c.fields));
  EXPECT_EQ(everything(), before);

  // With a second one, either may go.
  addManager("root", "pw", {{"SuperUser", kEveryPrivilege}});
  CgiResponse r = postAs("root", "/UM/DU", {{"UNAME", "admin"}});
  EXPECT_EQ(r.status, 0) << r.output;
  r = postAs("root", "/PM/UP", withBoxes({{"UNAME", "root"}, {"SPACE", "SuperUser"}}, {}));
  expectRefused({"root", "/PM/UP", {}, kLockOut}, r);
}

// --- Names that must exist -----------------------------------------------------

TEST_F(RightsTest, RightsGoOnlyToNamesThatExist) {
  addUser("alpha", "amy", "pw");
  addArea("alpha", "area", "/a/");
  const Refusal cases[] = {
      {kAdmin,
       "/NM/AN",
       {{"NAME", "new"}, {"DESCR", "d"}, {"ADMINS", "ghost"}},
       "Unknown management user 'ghost'!"},
      // A user of another namespace is no management user.
      {kAdmin,
       "/NM/EN",
       {{"NAMESPACE", "alpha"}, {"OLDNS", "alpha"}, {"DESCR", "A"}, {"ADD", "amy"}},
       "Unknown management user 'amy'!"},
      // Group administrators need the member bit in the namespace.
      {kAdmin,
       "/GM/AG",
       {{"NS", "alpha"}, {"GROUP", "g"}, {"DESCR", "d"}, {"ADMINS", "uma"}, {"ADMINS", "low"}},
       "'low' is no management user with the group member privilege in this namespace!"},
      {kAdmin,
       "/GM/EG",
       {{"NS", "alpha"},
        {"GROUP", "staff"},
        {"OLD_GROUP", "staff"},
        {"DESCR", "d"},
        {"ADD", "ghost"}},
       "'ghost' is no management user with the group member privilege in this namespace!"},
      {kAdmin,
       "/AM/EA",
       {{"NS", "alpha"},
        {"NAME", "area"},
        {"OLD_NAME", "area"},
        {"URL", "/a/"},
        {"INDEX_1", "1"},
        {"GROUP_1", "later"}},
       "Unknown group 'later'!"},
      // A perms row of a name that is no management user.
      {kAdmin,
       "/GM/AG",
       {{"NS", "alpha"}, {"GROUP", "g"}, {"DESCR", "d"}, {"ADMINS", "phantom"}},
       "'phantom' is no management user with the group member privilege in this namespace!"},
      {kAdmin,
       "/GM/EG",
       {{"NS", "alpha"},
        {"GROUP", "staff"},
        {"OLD_GROUP", "staff"},
        {"DESCR", "d"},
        {"ADD", "phantom"}},
       "'phantom' is no management user with the group member privilege in this namespace!"},
  };
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
  sql("insert into perms (namespace,uname,level) values ('alpha','phantom',63)");
  std::vector<StoredRow> before = everything();
  for (const Refusal& c : cases) expectRefused(c, postAs(c.user, c.path, c.fields));
  EXPECT_EQ(everything(), before);
}

// An entry keeps the group it named already, so an unchanged form saves
// unchanged even when that group is gone from the groups table.
TEST_F(RightsTest, AnAreaEditKeepsTheGroupsItsEntriesNamed) {
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
  addArea("alpha", "area", "/a/");
  addAreaEntry("alpha", "area", 2, "old-group");
  CgiResponse r = postAs(kAdmin, "/AM/EA",
                         {{"NS", "alpha"},
                          {"NAME", "area"},
                          {"OLD_NAME", "area"},
                          {"URL", "/b/"},
                          {"INDEX_2", "2"},
                          {"GROUP_2", "old-group"},
                          {"ACL_2", "acl 2"}});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(rows("select offset,group from area_acl where namespace='alpha'"),
            (std::vector<StoredRow>{{"2", "old-group"}}));
  // Moved to another index it is a new entry, and needs a group that exists.
  r = postAs(kAdmin, "/AM/EA",
             {{"NS", "alpha"},
              {"NAME", "area"},
              {"OLD_NAME", "area"},
              {"URL", "/b/"},
              {"INDEX_3", "3"},
              {"GROUP_3", "old-group"}});
  EXPECT_EQ(r.status, 1);
}

// --- One row per fact ----------------------------------------------------------

TEST_F(RightsTest, AnAdministratorAddedTwiceHasOneRow) {
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
  for (int i = 0; i < 2; ++i) {
    CgiResponse r = postAs(kAdmin, "/GM/EG",
                           {{"NS", "alpha"},
                            {"GROUP", "staff"},
                            {"OLD_GROUP", "staff"},
                            {"DESCR", "d"},
                            {"ADD", "uma"},
                            {"ADD", "peer"},
                            {"ADD", "peer"}});
    EXPECT_EQ(r.status, 0) << r.output;
  }
  EXPECT_EQ(rows("select uname from group_admin where group='staff' order by uname"),
            (std::vector<StoredRow>{{"peer"}, {"uma"}}));
}

// --- Names a link or a form cannot carry, edits of what is gone ---------------

TEST_F(RightsTest, UnusableNewNamesAndStaleEditsAreRefused) {
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
  addArea("alpha", "area", "/a/");
  const Refusal cases[] = {
      {kAdmin,
       "/NM/AN",
       {{"NAME", "new "}, {"DESCR", "d"}, {"ADMINS", "admin"}},
       "The namespace name cannot begin or end with a blank!"},
      {kAdmin,
       "/NM/EN",
       {{"NAMESPACE", " alpha"}, {"OLDNS", "alpha"}, {"DESCR", "A"}},
       "The namespace name cannot begin or end with a blank!"},
      {kAdmin,
       "/UM/AU",
       {{"NS", "alpha"}, {"UNAME", "ann "}, {"FULL_NAME", "A"}, {"PASSWD", "pw"}},
       "The user name cannot begin or end with a blank!"},
      {kAdmin,
       "/GM/AG",
       {{"NS", "alpha"}, {"GROUP", "g "}, {"DESCR", "d"}, {"ADMINS", "uma"}},
       "The group name cannot begin or end with a blank!"},
      {kAdmin,
       "/AM/AA",
       {{"NS", "alpha"}, {"NAME", " a"}, {"URL", "/"}},
       "The area name cannot begin or end with a blank!"},
      // A control byte hides on the pages, and 0x01 splits a choice in two.
      {kAdmin,
       "/GM/AG",
       {{"NS", "alpha"}, {"GROUP", "g\rh"}, {"DESCR", "d"}, {"ADMINS", "uma"}},
       "The group name cannot contain a control character!"},
      {kAdmin,
       "/GM/EG",
       {{"NS", "alpha"}, {"GROUP", "st\naff"}, {"OLD_GROUP", "staff"}, {"DESCR", "d"}},
       "The group name cannot contain a control character!"},
      // An htgroup line ends a group's name at its colon.
      {kAdmin,
       "/GM/AG",
       {{"NS", "alpha"}, {"GROUP", "g:h"}, {"DESCR", "d"}, {"ADMINS", "uma"}},
       "The group name cannot contain a colon!"},
      {kAdmin,
       "/GM/EG",
       {{"NS", "alpha"}, {"GROUP", "st:aff"}, {"OLD_GROUP", "staff"}, {"DESCR", "d"}},
       "The group name cannot contain a colon!"},
      // The gate's 4 KiB of credentials carry no longer name.
      {kAdmin,
       "/UM/AU",
       {{"NS", "alpha"}, {"UNAME", std::string(1025, 'u')}, {"FULL_NAME", "A"}, {"PASSWD", "pw"}},
       "A username may have at most 1024 bytes!"},
      {kAdmin,
       "/UM/EU",
       {{"UNAME", std::string(1025, 'u')},
        {"OLD_UNAME", "low"},
        {"FULL_NAME", "L"},
        {"PASSWD", "***"}},
       "A username may have at most 1024 bytes!"},
      {kAdmin,
       "/AM/AA",
       {{"NS", "alpha"}, {"NAME", "a\x1b[31m"}, {"URL", "/"}},
       "The area name cannot contain a control character!"},
      {kAdmin,
       "/AM/EA",
       {{"NS", "alpha"},
        {"NAME",
         "are\x01"
         "a"},
        {"OLD_NAME", "area"},
        {"URL", "/"}},
       "The area name cannot contain a control character!"},
      {kAdmin,
       "/NM/AN",
       {{"NAME", "n\x01m"}, {"DESCR", "d"}, {"ADMINS", "admin"}},
       "The namespace name cannot contain a control character!"},
      {kAdmin,
       "/NM/EN",
       {{"NAMESPACE", "al\x7fpha"}, {"OLDNS", "alpha"}, {"DESCR", "A"}},
       "The namespace name cannot contain a control character!"},
      {kAdmin,
       "/UM/EU",
       {{"UNAME", ""}, {"OLD_UNAME", "low"}, {"FULL_NAME", "L"}, {"PASSWD", "***"}},
       "You must complete all fields!"},
      {kAdmin,
       "/GM/EG",
       {{"NS", "alpha"}, {"GROUP", ""}, {"OLD_GROUP", "staff"}, {"DESCR", "d"}},
       "You must supply a name and description"},
      {kAdmin,
       "/GM/EG",
       {{"NS", "alpha"}, {"GROUP", "** Public **"}, {"OLD_GROUP", "** Public **"}, {"DESCR", "d"}},
       "Group name ** Public ** is reserved!"},
      // Forms posted after what they show was deleted.
      {kAdmin,
       "/NM/EN",
       {{"NAMESPACE", "gone"}, {"OLDNS", "gone"}, {"DESCR", "d"}},
       "Unknown namespace!"},
      {kAdmin,
       "/GM/EG",
       {{"NS", "alpha"}, {"GROUP", "gone"}, {"OLD_GROUP", "gone"}, {"DESCR", "d"}},
       "Unknown group!"},
      {kAdmin,
       "/AM/EA",
       {{"NS", "alpha"}, {"NAME", "gone"}, {"OLD_NAME", "gone"}, {"URL", "/"}},
       "Unknown area!"},
      {kAdmin,
       "/UM/EU",
       {{"NS", "alpha"},
        {"UNAME", "gone"},
        {"OLD_UNAME", "gone"},
        {"FULL_NAME", "G"},
        {"PASSWD", "***"}},
       "Unknown user!"},
  };
  std::vector<StoredRow> before = everything();
  for (const Refusal& c : cases) expectRefused(c, postAs(c.user, c.path, c.fields));
  EXPECT_EQ(everything(), before);
}

// --- Passwords the sign-in can read --------------------------------------------

TEST_F(RightsTest, ManagementPasswordsFitTheSignIn) {
  const std::string limit =
      "Password too long: user name, colon and password together may have at most 99 bytes!";
  const std::string fits(99 - 6, 'p');  // after "fresh:"
  const std::string tooLong = fits + "p";
  CgiResponse r =
      postAs(kAdmin, "/UM/EU",
             {{"UNAME", "fresh"}, {"OLD_UNAME", "fresh"}, {"FULL_NAME", "F"}, {"PASSWD", tooLong}});
  expectRefused({kAdmin, "/UM/EU", {}, limit}, r);
  r = postAs(kAdmin, "/UM/AU", {{"UNAME", "fresh2"}, {"FULL_NAME", "F"}, {"PASSWD", tooLong}});
  expectRefused({kAdmin, "/UM/AU", {}, limit}, r);
  r = postAs(kAdmin, "/UM/EU",
             {{"UNAME", "fresh"}, {"OLD_UNAME", "fresh"}, {"FULL_NAME", "F"}, {"PASSWD", fits}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(get("/MENU", "", as("fresh", fits)).status, 0);

  // Users of other namespaces never sign in here: their passwords are free.
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
  r = postAs(kAdmin, "/UM/AU",
             {{"NS", "alpha"}, {"UNAME", "fresh"}, {"FULL_NAME", "F"}, {"PASSWD", tooLong}});
  EXPECT_EQ(r.status, 0);

  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"passwd", "fresh"},
        std::vector<std::string>{"init", "--admin", "fresh"}}) {
    ProcessResult p = setup(command, tooLong + "\n");
    EXPECT_EQ(p.status, 1) << command[0];
    EXPECT_NE(p.errors.find(limit), std::string::npos) << p.errors;
  }
  EXPECT_EQ(get("/MENU", "", as("fresh", fits)).status, 0);
}

// The same entry twice in one form, or once more beside the entry of an
// index that the edit form has no row for, is stored once.
TEST_F(RightsTest, AnEntryGivenTwiceHasOneRow) {
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
  const Fields entries = {
      {"INDEX_1", "1"}, {"GROUP_1", "staff"}, {"ACL_1", "GET"},       // an entry
      {"INDEX_2", "1"}, {"GROUP_2", "staff"}, {"ACL_2", "GET"},       // the same again
      {"INDEX_3", "1"}, {"GROUP_3", "staff"}, {"ACL_3", "GET HEAD"},  // another text
      {"INDEX_4", "7"}, {"GROUP_4", "ops"},   {"ACL_4", ""},          // no row on the edit form
  };
  const std::vector<StoredRow> stored = {
      {"1", "staff", "GET"}, {"1", "staff", "GET HEAD"}, {"7", "ops", ""}};
  for (const char* path : {"/AM/AA", "/AM/EA"}) {
    Fields fields = {{"NS", "alpha"}, {"NAME", "a"}, {"OLD_NAME", "a"}, {"URL", "/a/"}};
    fields.insert(fields.end(), entries.begin(), entries.end());
    CgiResponse r = postAs(kAdmin, path, fields);
    EXPECT_EQ(r.status, 0) << path << r.output;
    EXPECT_EQ(rows("select offset,group,acl from area_acl where namespace='alpha' order by "
                   "offset,acl"),
              stored)
        << path;
  }
}

// --- init and the duplicate rows of older databases -----------------------------

TEST_F(RightsTest, InitRemovesDuplicateGroupRowsAndSaysHowMany) {
  // An older database, made before the unique indexes.
  ASSERT_TRUE(kelvoEngine(kelvo_, sock_)
                  ->executeScript("DROP INDEX IF EXISTS group_admin_unique; DROP INDEX IF EXISTS "
                                  "group_members_unique"));
  for (int i = 0; i < 2; ++i) addAdmin("alpha", "staff", "uma");  // one more is there
  for (int i = 0; i < 2; ++i) addMember("alpha", "staff", "amy");
  addMember("alpha", "staff", "bea");
  ProcessResult p = setup({"init"}, "");
  EXPECT_EQ(p.status, 0) << p.errors;
  EXPECT_EQ(p.output,
            "Removed 2 duplicate rows of group_admin.\n"
            "Removed 1 duplicate row of group_members.\n"
            "Schema ready.\n");
  EXPECT_EQ(rows("select uname from group_admin where group='staff' order by uname"),
            (std::vector<StoredRow>{{"uma"}}));
  EXPECT_EQ(rows("select uname from group_members order by uname"),
            (std::vector<StoredRow>{{"amy"}, {"bea"}}));
  // The indexes stand again: a second row is refused by the database.
  EXPECT_LT(kelvoQuery(kelvo_, sock_,
                       "insert into group_members (namespace,group,uname) values "
                       "('alpha','staff','bea')"),
            0);
  EXPECT_EQ(setup({"init"}, "").output, "Schema ready.\n");
}

// --- An action racing the delete of its namespace ------------------------------

// Whether a child process of this test sleeps: on the embedded engine a
// request that waits for the write lock sleeps in the engine's busy handler.
bool aChildSleeps() {
  const std::string self = std::to_string(getpid());
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  while (dirent* entry = readdir(proc.get())) {
    std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string state, parent;
    fields >> state >> parent;
    if (parent != self) continue;
    std::ifstream wchan("/proc/" + pid + "/wchan");
    std::string waitingIn;
    wchan >> waitingIn;
    if (waitingIn.find("nanosleep") != std::string::npos) return true;
  }
  return false;
}

// Whether at least `sessions` sessions of the server wait for a lock.
bool sessionsWaitForALock(KelvoClient& probe, int sock, int sessions) {
  return kelvoEngine(probe, sock)
      ->executeScript(
          "DO $$ BEGIN IF (SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
          "AND datname = current_database()) < " +
          std::to_string(sessions) + " THEN RAISE EXCEPTION 'too few lock waits'; END IF; END $$");
}

class RaceTest : public RightsTest {
 protected:
  void SetUp() override {
    RightsTest::SetUp();
    makeDoomed();
  }

  void makeDoomed() {
    sql("insert into namespaces (namespace,descr) values ('doomed','D')");
    sql("insert into perms (namespace,uname,level) values ('doomed','admin',63)");
  }

  // Returns once the requests running beside the test (`requests` of them,
  // on the server engine) wait for what the test's open transaction holds.
  void waitUntilTheRequestWaits(int requests = 1) {
    KelvoClient probe;
    int sock = -1;
    if (onServer()) {
      sock = kelvoConnect(probe, serverHost_);
      ASSERT_GE(sock, 0) << kelvoGetErrMsg(probe);
      ASSERT_EQ(kelvoSelectDB(probe, sock, "quillon"), 0);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!(onServer() ? sessionsWaitForALock(probe, sock, requests) : aChildSleeps())) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the request never waited";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::future<CgiResponse> inBackground(const std::string& path, const Fields& fields) {
    return std::async(std::launch::async,
                      [this, path, fields] { return postAs(kAdmin, path, fields); });
  }

  std::vector<StoredRow> rowsOfDoomed() {
    std::vector<StoredRow> found;
    for (const char* table : {"namespaces", "perms", "users", "groups", "group_admin",
                              "group_members", "areas", "area_acl"}) {
      std::size_t count =
          rows(std::string("select namespace from ") + table + " where namespace='doomed'").size();
      found.insert(found.end(), count, StoredRow{table});
    }
    return found;
  }
};

// The delete has removed the namespace's rows, not yet committed, when the
// add passes its first privilege check: the add must fail.
TEST_F(RaceTest, AnAddCheckedBeforeTheDeleteCommitsFails) {
  ASSERT_EQ(kelvoBegin(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
  for (const char* table : {"namespaces", "perms", "users", "areas", "groups"}) {
    sql(std::string("delete from ") + table + " where namespace='doomed'");
  }
  std::future<CgiResponse> add = inBackground(
      "/UM/AU", {{"NS", "doomed"}, {"UNAME", "late"}, {"FULL_NAME", "L"}, {"PASSWD", "pw"}});
  waitUntilTheRequestWaits();
  ASSERT_EQ(kelvoCommit(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
  CgiResponse r = add.get();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Vantry Error!  -  No Access To Namespace 'doomed'"), std::string::npos)
      << r.output;
  EXPECT_TRUE(rowsOfDoomed().empty());
  // A namespace made later under the name starts empty.
  makeDoomed();
  EXPECT_TRUE(rows("select uname from users where namespace='doomed'").empty());
}

// The add holds its privilege and has written its row, not yet committed,
// when the delete runs: the delete removes that row too.
TEST_F(RaceTest, ADeleteAfterAnUncommittedAddRemovesItsRow) {
  ASSERT_EQ(kelvoBegin(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
  EXPECT_EQ(rows("select level from perms where uname='admin' and namespace='doomed' for share"),
            std::vector<StoredRow>{{"63"}});
  sql("insert into users (namespace,uname,passwd,full_name) values ('doomed','late','x','L')");
  sql("insert into group_members (namespace,group,uname) values ('doomed','g','late')");
  std::future<CgiResponse> drop = inBackground("/NM/DN", {{"NAMESPACE", "doomed"}});
  waitUntilTheRequestWaits();
  ASSERT_EQ(kelvoCommit(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
  CgiResponse r = drop.get();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(rowsOfDoomed().empty());
}

// --- An edit racing a delete or another edit of the same row -------------------

struct Post {
  std::string path;
  Fields fields;
};

// What two requests contend for: the statements that make it afresh, a
// select of its row for update, and the selects of what is stored of it.
struct Contested {
  std::vector<std::string> make;
  std::string row;
  std::vector<std::string> stored;
};

struct QueuedCase {
  const Contested* what;
  Post first, second;
  std::string secondSays;
  std::vector<StoredRow> storedAfter;
};

class QueueTest : public RaceTest {
 protected:
  // Runs `first`, then `second` while the first is inside its transaction.
  // On the server engine the test holds `row` while both start, so that both
  // queue on it in that order. The embedded engine admits one write
  // transaction at a time, from its first statement on: a request that comes
  // while another is inside waits at its start, as if it came after it.
  std::pair<CgiResponse, CgiResponse> queued(const std::string& row, const Post& first,
                                             const Post& second) {
    if (!onServer()) {
      CgiResponse r = postAs(kAdmin, first.path, first.fields);
      return {r, postAs(kAdmin, second.path, second.fields)};
    }
    EXPECT_EQ(kelvoBegin(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
    EXPECT_EQ(rows(row).size(), 1u) << row;
    std::future<CgiResponse> a = inBackground(first.path, first.fields);
    waitUntilTheRequestWaits(1);
    std::future<CgiResponse> b = inBackground(second.path, second.fields);
    waitUntilTheRequestWaits(2);
    EXPECT_EQ(kelvoCommit(kelvo_, sock_), 0) << kelvoGetErrMsg(kelvo_);
    return {a.get(), b.get()};
  }

  std::vector<StoredRow> storedOf(const Contested& what) {
    std::vector<StoredRow> all;
    for (const std::string& query : what.stored) {
      for (StoredRow& row : rows(query)) all.push_back(std::move(row));
    }
    return all;
  }
};

// The second of two requests sees what the first committed: an edit after a
// delete finds nothing to edit, a delete after an edit deletes the edited
// row, and edits of one row all land, the second last.
TEST_F(QueueTest, RequestsOnOneRowTakeTurns) {
  sql("insert into perms (namespace,uname,level) values ('alpha','admin',63)");
  const Contested area{
      {"delete from areas where namespace='alpha'", "delete from area_acl where namespace='alpha'",
       "insert into areas (name,url,namespace) values ('a','/a/','alpha')",
       "insert into area_acl (name,offset,group,acl,namespace) values ('a',1,'staff','a','alpha')"},
      "select url from areas where name='a' and namespace='alpha' for update",
      {"select url from areas where namespace='alpha'",
       "select acl from area_acl where namespace='alpha'"}};
  const Contested group{
      {"delete from groups where group='team'", "delete from group_admin where group='team'",
       "delete from group_members where group='team'",
       "insert into groups (group,descr,namespace) values ('team','d','alpha')",
       "insert into group_admin (group,uname,namespace) values ('team','uma','alpha')",
       "insert into group_members (namespace,group,uname) values ('alpha','team','amy')"},
      "select descr from groups where group='team' and namespace='alpha' for update",
      {"select descr from groups where group='team'",
       "select uname from group_admin where group='team'",
       "select uname from group_members where group='team'"}};
  const Contested user{
      {"delete from users where namespace='alpha'", "delete from group_members where group='ops'",
       "insert into users (namespace,uname,passwd,full_name) values ('alpha','amy','x','A')",
       "insert into group_members (namespace,group,uname) values ('alpha','ops','amy')"},
      "select passwd from users where uname='amy' and namespace='alpha' for update",
      {"select full_name from users where namespace='alpha'",
       "select uname from group_members where group='ops'"}};
  Contested space{{},
                  "select descr from namespaces where namespace='doomed' for update",
                  {"select descr from namespaces where namespace='doomed'",
                   "select uname from users where namespace='doomed'"}};
  for (const char* table : {"namespaces", "perms", "users", "groups", "group_admin",
                            "group_members", "areas", "area_acl"}) {
    space.make.push_back(std::string("delete from ") + table + " where namespace='doomed'");
  }
  space.make.insert(
      space.make.end(),
      {"insert into namespaces (namespace,descr) values ('doomed','D')",
       "insert into perms (namespace,uname,level) values ('doomed','admin',63)",
       "insert into users (namespace,uname,passwd,full_name) values ('doomed','amy','x','A')"});

  auto editArea = [](const std::string& v) {
    return Post{"/AM/EA",
                {{"NS", "alpha"},
                 {"NAME", "a"},
                 {"OLD_NAME", "a"},
                 {"URL", "/" + v + "/"},
                 {"INDEX_1", "1"},
                 {"GROUP_1", "staff"},
                 {"ACL_1", v}}};
  };
  auto editGroup = [](const std::string& v) {
    return Post{"/GM/EG",
                {{"NS", "alpha"}, {"GROUP", "team"}, {"OLD_GROUP", "team"}, {"DESCR", v}}};
  };
  auto editUser = [](const std::string& v) {
    return Post{"/UM/EU",
                {{"NS", "alpha"},
                 {"UNAME", "amy"},
                 {"OLD_UNAME", "amy"},
                 {"FULL_NAME", v},
                 {"PASSWD", "***"}}};
  };
  auto editSpace = [](const std::string& v) {
    return Post{"/NM/EN", {{"NAMESPACE", "doomed"}, {"OLDNS", "doomed"}, {"DESCR", v}}};
  };
  const Post deleteArea{"/AM/DA", {{"NS", "alpha"}, {"AREA", "a"}}};
  const Post deleteGroup{"/GM/DG", {{"NS", "alpha"}, {"GROUP", "team"}}};
  const Post deleteUser{"/UM/DU", {{"NS", "alpha"}, {"UNAME", "amy"}}};
  const Post deleteSpace{"/NM/DN", {{"NAMESPACE", "doomed"}}};

  const QueuedCase cases[] = {
      {&area, deleteArea, editArea("two"), "Unknown area!", {}},
      {&area, editArea("one"), deleteArea, "Area Delete", {}},
      {&area, editArea("one"), editArea("two"), "Area edited", {{"/two/"}, {"two"}}},
      {&group, deleteGroup, editGroup("two"), "Unknown group!", {}},
      {&group, editGroup("one"), deleteGroup, "Group Deleted", {}},
      {&group, editGroup("one"), editGroup("two"), "Group Edited", {{"two"}, {"uma"}, {"amy"}}},
      {&user, deleteUser, editUser("two"), "Unknown user!", {}},
      {&user, editUser("one"), deleteUser, "User Delete", {}},
      {&user, editUser("one"), editUser("two"), "User Edited", {{"two"}, {"amy"}}},
      {&space, deleteSpace, editSpace("two"), "Unknown namespace!", {}},
      {&space, editSpace("one"), deleteSpace, "Namespace Delete", {}},
      {&space, editSpace("one"), editSpace("two"), "Namespace edited", {{"two"}, {"amy"}}},
  };
  for (const QueuedCase& c : cases) {
    SCOPED_TRACE(c.first.path + " then " + c.second.path);
    for (const std::string& statement : c.what->make) sql(statement);
    auto [first, second] = queued(c.what->row, c.first, c.second);
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_NE(second.output.find(c.secondSays), std::string::npos) << second.output;
    EXPECT_EQ(storedOf(*c.what), c.storedAfter);
  }
}

}  // namespace
}  // namespace vantry::testing
