// The htpasswd and htgroup formats alone: what a file's lines read as, which
// lines are refused and why, and the lines that export writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/passwords.h"
#include "setup/htfiles.h"

namespace vantry::setup {
namespace {

// Feeds small texts to readHtpasswd and readHtgroup, and names and hashes to htpasswdLine and
// htgroupLine, and compares both what comes back and the problems listed, character by character.
// The two helpers flatten parsed users and groups into strings, so that one table row holds a
// whole expected result. Each case gets its own Problems object, so messages cannot carry over
// from one case to the next. kDes is a real hash, computed once before the tests run; value()
// throws there if cryptWith gives none.
const std::string kDes = cryptWith("pw", "ab").value();

// The users read, as "name|hash|full name" ("-" for no third field), and the
// problems listed.
std::pair<std::vector<std::string>, std::string> readUsers(const std::string& content) {
  Problems problems({"f"});
  std::vector<std::string> users;
  for (const FileUser& user : readHtpasswd("f", content, problems)) {
    // A missing full name shows as '-' and an empty one as nothing, which keeps the two apart:
    // 'alice:HASH' gives 'alice|DES|-@1' and 'alice:HASH:' gives 'alice|DES|@1'. Hashes other than
    // kDes are shown as read.
    users.push_back(user.name + "|" + (user.hash == kDes ? "DES" : user.hash) + "|" +
                    user.fullName.value_or("-") + "@" + std::to_string(user.line));
  }
  return {users, problems.text()};
}

TEST(HtpasswdFile, ReadsUsersAndListsEveryProblem) {
  const struct {
    std::string content;
    std::vector<std::string> users;
    std::string problems;
  } cases[] = {
      {"alice:" + kDes + "\n", {"alice|DES|-@1"}, ""},
      {"alice:" + kDes + ":Alice: A.\n", {"alice|DES|Alice: A.@1"}, ""},
      {"alice:" + kDes + ":\n", {"alice|DES|@1"}, ""},
      {"# users\r\n\r\n  alice:" + kDes + " \t\r\n", {"alice|DES|-@3"}, ""},
      {"alice:" + kDes, {"alice|DES|-@1"}, ""},  // no line end at the end
      {"alice\n", {}, "f:1: no colon between user name and hash\n"},
      {":" + kDes + "\n", {}, "f:1: no user name before the colon\n"},
      {"al\x01ice:" + kDes + "\n",
       {},
       "f:1: user name 'al\\x01ice' contains a control character\n"},
      {"alice :" + kDes + "\n", {}, "f:1: user name 'alice ' begins or ends with a blank\n"},
      {std::string(1024, 'u') + ":" + kDes + "\n", {std::string(1024, 'u') + "|DES|-@1"}, ""},
      {std::string(1025, 'u') + ":" + kDes + "\n",
       {},
       "f:1: user name of 1025 bytes: at most 1024 can sign in\n"},
      // A line whose name is usable gives its user even with a problem; any
      // problem stops the import all the same.
      {"alice:secret\n",
       {"alice|secret|-@1"},
       "f:1: the password of 'alice' is no hash in an accepted format (plain text is never "
       "accepted)\n"},
      {"bob:" + kDes + ":B\x7f\n",
       {"bob|DES|B\x7f@1"},
       "f:1: the full name of 'bob' contains a control character\n"},
      {"alice:" + kDes + "\nbob:" + kDes + "\nalice:" + kDes + "\n",
       {"alice|DES|-@1", "bob|DES|-@2"},
       "f:3: user 'alice' is on line 1 already\n"},
  };
  for (const auto& c : cases) {
    auto [users, problems] = readUsers(c.content);
    EXPECT_EQ(users, c.users) << c.content;
    EXPECT_EQ(problems, c.problems) << c.content;
  }
}

// The groups read, as "group: member member @line", and the problems listed.
std::pair<std::vector<std::string>, std::string> readGroups(const std::string& content) {
  Problems problems({"g"});
  std::vector<std::string> groups;
  for (const auto& [name, group] : readHtgroup("g", content, problems)) {
    std::string shown = name + ":";
    for (const auto& [member, line] : group.memberLines) {
      shown += " " + member + "@" + std::to_string(line);
    }
    groups.push_back(shown);
  }
  return {groups, problems.text()};
}

// A group on two lines is merged without a problem, unlike a user on two lines of htpasswd, and a
// group without members still counts. The literal after \x02 is split because a hex escape takes
// in every hex digit that follows, and the 'a' of 'aff' is one.
TEST(HtgroupFile, ReadsGroupsAndListsEveryProblem) {
  const struct {
    std::string content;
    std::vector<std::string> groups;
    std::string problems;
  } cases[] = {
      {"staff: alice bob\n", {"staff: alice@1 bob@1"}, ""},
      {"staff:alice\t bob  alice\n", {"staff: alice@1 bob@1"}, ""},
      {"staff: alice\nall: bob\nstaff: carol alice\n",
       {"all: bob@2", "staff: alice@1 carol@3"},
       ""},
      {"none:\n", {"none:"}, ""},
      {"# groups\r\n  staff: alice \r\n", {"staff: alice@2"}, ""},
      {"staff alice\n", {}, "g:1: no colon after the group name\n"},
      {": alice\n", {}, "g:1: no group name before the colon\n"},
      {"st\x02"
       "aff: alice\n",
       {},
       "g:1: group name 'st\\x02aff' contains a control character\n"},
      {"staff : alice\n", {}, "g:1: group name 'staff ' begins or ends with a blank\n"},
      {"** Public **: alice\n",
       {},
       "g:1: the group name ** Public ** is reserved for the public\n"},
  };
  for (const auto& c : cases) {
    auto [groups, problems] = readGroups(c.content);
    EXPECT_EQ(groups, c.groups) << c.content;
    EXPECT_EQ(problems, c.problems) << c.content;
  }
}

// '#' matters only where it would begin the line: '#alice' is refused as a user but written as a
// member, since the group name comes before it.
TEST(HtfileLines, WrittenOnlyWhenReadersCanReadThemBack) {
  const struct {
    std::string name, hash, fullName;
    std::optional<std::string> line;
    std::string problems;
  } users[] = {
      {"alice", kDes, "", "alice:" + kDes + "\n", ""},
      {"alice", kDes, "Alice A.", "alice:" + kDes + ":Alice A.\n", ""},
      {"mary ann", kDes, "", "mary ann:" + kDes + "\n", ""},
      {"a:b", kDes, "", std::nullopt,
       "user 'a:b' has a colon or a control character in the name\n"},
      {"", kDes, "", std::nullopt, "user '' has a colon or a control character in the name\n"},
      // What the readers would trim, skip or refuse is not written.
      {" alice", kDes, "", std::nullopt, "user ' alice' begins or ends with a blank\n"},
      {"#alice", kDes, "", std::nullopt,
       "user '#alice' begins with '#': its line would be read as a comment\n"},
      {"a#b", kDes, "", "a#b:" + kDes + "\n", ""},
      {std::string(1024, 'u'), kDes, "", std::string(1024, 'u') + ":" + kDes + "\n", ""},
      {std::string(1025, 'u'), kDes, "", std::nullopt,
       "user name of 1025 bytes: at most 1024 can sign in\n"},
      {"alice", "x:y", "", std::nullopt,
       "the stored password of 'alice' has a colon or a control character\n"},
      {"alice", kDes, "A\nB", std::nullopt,
       "the full name of 'alice' contains a control character\n"},
  };
  for (const auto& c : users) {
    Problems problems;
    // An empty full name leaves out the third field together with its colon. A refused line must
    // be nullopt and have its message, so both are checked.
    EXPECT_EQ(htpasswdLine(c.name, c.hash, c.fullName, problems), c.line) << c.name;
    EXPECT_EQ(problems.text(), c.problems) << c.name;
  }

  const struct {
    std::string name;
    std::vector<std::string> members;
    std::optional<std::string> line;
    std::string problems;
  } groups[] = {
      {"staff", {"alice", "bob"}, "staff: alice bob\n", ""},
      {"none", {}, "none:\n", ""},
      {"#g",
       {"alice"},
       std::nullopt,
       "group '#g' begins with '#': its line would be read as a comment\n"},
      {"g\t",
       {"alice"},
       std::nullopt,
       "group 'g\\x09' has a colon or a control character in the name\n"},
      {"g ", {"alice"}, std::nullopt, "group 'g ' begins or ends with a blank\n"},
      {"a b", {"#alice"}, "a b: #alice\n", ""},
      {"a:b",
       {"alice"},
       std::nullopt,
       "group 'a:b' has a colon or a control character in the name\n"},
      {"staff",
       {"mary ann", "bob", "x\ty"},
       std::nullopt,
       "member 'mary ann' of group 'staff' has a blank or a control character in the name\n"
       "member 'x\\x09y' of group 'staff' has a blank or a control character in the name\n"},
  };
  for (const auto& c : groups) {
    Problems problems;
    // A tab is reported as a control character, not as a blank. Each bad member gets its own
    // message: 'mary ann' and 'x\ty' give two, and no line is written although bob is fine.
    EXPECT_EQ(htgroupLine(c.name, c.members, problems), c.line) << c.name;
    EXPECT_EQ(problems.text(), c.problems) << c.name;
  }
}

}  // namespace
}  // namespace vantry::setup
