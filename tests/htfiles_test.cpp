// vantry-setup import and export of htpasswd and htgroup files.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "client/passwords.h"
#include "client/query_text.h"
#include "tests/cgi_harness.h"

namespace vantry::testing {
namespace {

// Runs the import, export and log commands of vantry-setup and compares exit status, messages,
// written files and stored rows with what is expected. Tests write their input files into the
// fixture's folder, run a command through importInto or setup, and read the result back with
// contents, read or snapshot. Where a command must change nothing, the state is taken before it
// and compared after it. The hashes here are made once and shared, so that stored and exported
// values can be compared as exact text.
const std::string kApr = md5CryptWith("pw-alice", "$apr1$saltsalt").value();
const std::string kSha512 = cryptWith("pw-bob", "$6$saltsalt").value();
const std::string kDes = cryptWith("pw-carol", "ab").value();
// Has only the shape of a SHA-1 entry: 27 base64 characters and one '=', the length that 20 bytes
// encode to. No password is checked against it here; it only has to be accepted and stored.
const std::string kSha1 = "{SHA}" + std::string(27, 'Q') + "=";

// All files that path, write and read handle lie in dir_, which comes from the base class. Writing
// a name a second time in one test replaces the first content.
class HtfilesTest : public CgiTest {
 protected:
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  std::string write(const std::string& name, const std::string& content) {
    // Binary mode keeps '\r\n' and control bytes as the test gives them. The temporary stream is
    // closed at the end of this statement, so the file is complete before its path is handed to a
    // command.
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << content;
    return path(name);
  }

  std::string read(const std::string& name) {
    std::ostringstream text;
    // A file that cannot be opened adds nothing to the text, so a missing file reads as an empty
    // string. Tests that care about the difference ask the file system.
    text << std::ifstream(path(name), std::ios::binary).rdbuf();
    return text.str();
  }

  // The users, groups and members of `ns`, in one text that tests compare.
  std::string contents(const std::string& ns) {
    std::string all;
    // Each query sorts its rows, so the order of insertion does not show. The namespace's own name
    // is not selected, which lets a test compare the contents of 'Copy' with those of 'Sales'.
    for (const char* query :
         {"select uname, passwd, full_name from users where namespace='%s' order by uname",
          "select group, descr from groups where namespace='%s' order by group",
          "select group, uname from group_members where namespace='%s' order by group, uname",
          "select descr from namespaces where namespace='%s'"}) {
      for (const StoredRow& row : rows(formatQueryText(query, {ns}))) {
        for (const std::string& value : row) all += value + "|";
        all += "\n";
      }
      // Ends each query's part, even one without rows. Without it a row such as 'all|carol|' could
      // be a group with a description or a membership, and the text would not tell which.
      all += "--\n";
    }
    return all;
  }

  // Does not check the status itself, because refused imports go through here as well; each caller
  // compares it.
  ProcessResult importInto(const std::string& ns, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"import", ns};
    args.insert(args.end(), extra.begin(), extra.end());
    return setup(args, "");
  }
};

// Every problem is listed with its file and line, and nothing is imported.
TEST_F(HtfilesTest, BadInputImportsNothing) {
  // 'old' serves three ends: rows that a wrong import could damage, the clash in the case without
  // --replace, and a group member who is in the namespace but not in the file.
  addUser("Sales", "old", "pw", "Old Timer");
  // Taken once before the loop and compared after each case, so a row that slipped in during one
  // case also fails the later ones.
  const std::string before = contents("Sales");
  const struct {
    const char* what;
    std::string htpasswd, htgroup;  // an empty htgroup: no --htgroup
    std::vector<std::string> extra;
    std::string errors;  // %P and %G stand for the two files' paths
  } cases[] = {
      {"a line without a colon, a plain-text password, a bad name and a twin",
       "alice:" + kApr + "\n\nbob\n# a comment\ncarol:plain-secret\nal\x01ice:" + kDes +
           "\n:" + kDes + "\nalice:" + kSha512 + "\n",
       "",
       {},
       "%P:3: no colon between user name and hash\n"
       "%P:5: the password of 'carol' is no hash in an accepted format (plain text is never "
       "accepted)\n"
       "%P:6: user name 'al\\x01ice' contains a control character\n"
       "%P:7: no user name before the colon\n"
       "%P:8: user 'alice' is on line 1 already\n"
       "vantry-setup: nothing imported: 5 problems\n"},
      {"a hash that is cut short, a full name with a control byte",
       "alice:" + kApr.substr(0, kApr.size() - 1) + "\nbob:" + kSha512 +
           ":Bob\x07\ncarol :" + kDes + "\n",
       "",
       {},
       "%P:1: the password of 'alice' is no hash in an accepted format (plain text is never "
       "accepted)\n"
       "%P:2: the full name of 'bob' contains a control character\n"
       "%P:3: user name 'carol ' begins or ends with a blank\n"
       "vantry-setup: nothing imported: 3 problems\n"},
      {"a user who exists, without --replace",
       "alice:" + kApr + "\nold:" + kDes + "\n",
       "",
       {},
       "%P:2: user 'old' exists already in namespace 'Sales' (--replace gives him the file's "
       "hash)\nvantry-setup: nothing imported: 1 problem\n"},
      {"members in neither file nor namespace, a reserved and a malformed group",
       "alice:" + kApr + "\n",
       "staff: alice old\nall: alice nobody\n** Public **: alice\nno colon here\n:alice\nsales :\n",
       {},
       "%G:2: member 'nobody' of group 'all' is in neither %P nor namespace 'Sales'\n"
       "%G:3: the group name ** Public ** is reserved for the public\n"
       "%G:4: no colon after the group name\n"
       "%G:5: no group name before the colon\n"
       "%G:6: group name 'sales ' begins or ends with a blank\n"
       "vantry-setup: nothing imported: 5 problems\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> extra{"--htpasswd", write("in.htpasswd", c.htpasswd)};
    if (!c.htgroup.empty()) {
      extra.insert(extra.end(), {"--htgroup", write("in.htgroup", c.htgroup)});
    }
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = importInto("Sales", extra);
    std::string expected = c.errors;
    for (auto [mark, file] : {std::pair{"%P", path("in.htpasswd")}, {"%G", path("in.htgroup")}}) {
      // Replaces every mark, as %P may stand in several lines; 2 is the length of a mark. The loop
      // ends because each pass removes one, which relies on the path not holding the mark itself.
      // A mark that does not occur is skipped.
      for (std::size_t at; (at = expected.find(mark)) != std::string::npos;) {
        expected.replace(at, 2, file);
      }
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, expected);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors.find("plain-secret"), std::string::npos) << "a password was shown";
    // The good lines count here too: alice's line in the first case is valid, yet she must not be
    // stored, because one problem anywhere stops the whole import.
    EXPECT_EQ(contents("Sales"), before);
  }
}

// The paths do not exist, which shows the order of the checks: for SuperUser and for the unknown
// namespace the message is about the namespace and not about the file.
TEST_F(HtfilesTest, RefusedBeforeReadingAnything) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string errors;
  } cases[] = {
      {{"import", "SuperUser", "--htpasswd", "/nonexistent"},
       1,
       "vantry-setup: SuperUser holds the management users; make them with 'vantry-setup init "
       "--admin NAME'\n"},
      {{"import", "Sales", "--htpasswd", "/nonexistent/file"},
       1,
       "/nonexistent/file: cannot read it: No such file or directory\n"
       "vantry-setup: nothing imported: 1 problem\n"},
      {{"export", "Nowhere", "--htpasswd", "/nonexistent/file"},
       1,
       "vantry-setup: no namespace 'Nowhere'\n"},
  };
  for (const auto& c : cases) {
    ProcessResult r = setup(c.args, "");
    EXPECT_EQ(r.status, c.status) << c.args[1];
    EXPECT_EQ(r.errors, c.errors);
  }
  // The second case names a namespace that does not exist yet. An import that fails on its file
  // must not leave that namespace behind.
  EXPECT_TRUE(rows("select namespace from namespaces where namespace='Sales'").empty());
}

// An import leaves its row in the audit log, and a refused one its refusal
// with what the operator was shown; never a hash.
TEST_F(HtfilesTest, ImportsLeaveTheirRowsRefusedOrNot) {
  std::string good = write("good.htpasswd", "alice:" + kApr + "\n");
  std::string bad = write("bad.htpasswd", "alice:" + kApr + "\nbob\ncarol\n");
  ASSERT_EQ(importInto("Sales", {"--htpasswd", good}).status, 0);
  // alice exists since the import before, so --replace keeps her from being one more problem, and
  // the log row must show the flag.
  ASSERT_EQ(importInto("Sales", {"--htpasswd", bad, "--replace"}).status, 1);
  ASSERT_EQ(importInto("SuperUser", {"--htpasswd", good}).status, 1);

  ProcessResult log = setup({"log"}, "");
  ASSERT_EQ(log.status, 0) << log.errors;
  std::string entries;
  std::istringstream lines(log.output);
  // Cuts at the first ' - ' only and steps over its three characters, so a later one in a path or
  // message stays in the entry.
  for (std::string line; std::getline(lines, line);) {
    // Without the time and the actor.
    entries += line.substr(line.find(" - ") + 3) + "\n";
  }
  // One exact comparison covers the number of rows, their order and their wording: the import that
  // worked, the one with bad lines, and the one refused for its namespace.
  EXPECT_EQ(entries,
            "Sales import new password, from " + good +
                ": namespace made, users 1 added, 0 replaced, groups 0 added, memberships 0 "
                "added\n"
                "Sales import --replace from " +
                bad + ", refused: nothing imported: 2 problems, the first: " + bad +
                ":2: no colon between user name and hash\n"
                "SuperUser import from " +
                good +
                ", refused: SuperUser holds the management users; make them with "
                "'vantry-setup init --admin NAME'\n");
  EXPECT_EQ(log.output.find(kApr), std::string::npos);
}

// A new namespace with its row, users with their hashes as they stand and
// full names, groups, and members from the file and from the namespace.
TEST_F(HtfilesTest, ImportMakesTheNamespaceUsersAndGroups) {
  std::string htpasswd =
      write("in.htpasswd", "# team\r\nalice:" + kApr + ":Alice A.\r\n  bob:" + kSha512 +
                               "\r\n\r\ncarol:" + kDes + ":\r\n");
  // 'staff' has two lines and names alice twice. That makes three memberships for staff and one
  // for all, so 4 in total, and three groups, since 'none' is made without members.
  std::string htgroup =
      write("in.htgroup", "staff: alice\tbob  alice\nall: carol\nstaff: carol\nnone:\n");
  ProcessResult r = importInto(
      "Sales", {"--htpasswd", htpasswd, "--htgroup", htgroup, "--descr", "The sales team"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output,
            "Namespace 'Sales' made.\nUsers: 3 added, 0 replaced.\n"
            "Groups: 3 added. Memberships: 4 added.\n");
  EXPECT_EQ(r.errors, "");
  // bob has no third field and carol an empty one; for new users both are stored as an empty full
  // name. Groups made by an import get an empty description.
  EXPECT_EQ(contents("Sales"), "alice|" + kApr + "|Alice A.|\nbob|" + kSha512 + "||\ncarol|" +
                                   kDes +
                                   "||\n--\n"
                                   "all||\nnone||\nstaff||\n--\n"
                                   "all|carol|\nstaff|alice|\nstaff|bob|\nstaff|carol|\n--\n"
                                   "The sales team|\n--\n");
  // The comparison above shows that the hash was stored unchanged; this shows that the stored text
  // still checks the user's password.
  EXPECT_EQ(verifyPassword("pw-alice", rows("select passwd from users where uname='alice'")[0][0]),
            PasswordCheck::Matches);

  // Into the namespace as it now is: members may be its users, groups and
  // memberships that exist stay as they are, --replace gives the file's hash
  // (and full name, when the line has one).
  htpasswd =
      write("in.htpasswd", "alice:" + kSha1 + "\nbob:" + kApr + ":Bob B.\ndave:" + kDes + "\n");
  // carol is not in the new htpasswd file, so she is accepted as a user of the namespace. alice is
  // in staff already, which leaves staff/dave and new/carol: 2 memberships added.
  htgroup = write("in.htgroup", "staff: alice dave\nnew: carol\n");
  r = importInto("Sales",
                 {"--htpasswd", htpasswd, "--htgroup", htgroup, "--replace", "--descr", "x"});
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "Users: 1 added, 2 replaced.\nGroups: 1 added. Memberships: 2 added.\n");
  // alice's new line has no third field, so she keeps 'Alice A.', while bob gets 'Bob B.' from
  // his. carol is not in the file and keeps her hash. The --descr 'x' does not change a namespace
  // that exists.
  EXPECT_EQ(contents("Sales"), "alice|" + kSha1 + "|Alice A.|\nbob|" + kApr + "|Bob B.|\ncarol|" +
                                   kDes + "||\ndave|" + kDes +
                                   "||\n--\n"
                                   "all||\nnew||\nnone||\nstaff||\n--\n"
                                   "all|carol|\nnew|carol|\nstaff|alice|\nstaff|bob|\n"
                                   "staff|carol|\nstaff|dave|\n--\n"
                                   "The sales team|\n--\n");
}

// Import of an export gives the same rows; export of an import the same
// lines, sorted; neither prints a hash.
TEST_F(HtfilesTest, RoundTrip) {
  // zed stands before alice, and the members are out of order too, so that the sorting of the
  // export is seen.
  std::string htpasswd =
      write("in.htpasswd", "zed:" + kDes + "\nalice:" + kApr + ":Alice A.\nbob:" + kSha512 + "\n");
  std::string htgroup = write("in.htgroup", "staff: zed alice\nall: bob alice zed\n");
  ProcessResult r =
      importInto("Sales", {"--htpasswd", htpasswd, "--htgroup", htgroup, "--descr", "Sales"});
  ASSERT_EQ(r.status, 0) << r.errors;

  r = setup(
      {"export", "Sales", "--htpasswd", path("out.htpasswd"), "--htgroup", path("out.htgroup")},
      "");
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "Exported 3 users to " + path("out.htpasswd") +
                          ".\nExported 2 groups with 5 memberships to " + path("out.htgroup") +
                          ".\n");
  EXPECT_EQ(read("out.htpasswd"),
            "alice:" + kApr + ":Alice A.\nbob:" + kSha512 + "\nzed:" + kDes + "\n");
  EXPECT_EQ(read("out.htgroup"), "all: alice bob zed\nstaff: alice zed\n");
  struct stat info {};
  ASSERT_EQ(stat(path("out.htpasswd").c_str(), &info), 0);
  // The mask drops the file type bits. 0640 lets the owner write, the group read and nobody else
  // in, which matters for a file full of password hashes.
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // The two files carry no description of the namespace, so --descr repeats the one given to
  // Sales; otherwise the last part of contents would differ.
  r = importInto("Copy", {"--htpasswd", path("out.htpasswd"), "--htgroup", path("out.htgroup"),
                          "--descr", "Sales"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(contents("Copy"), contents("Sales"));
  // By now r holds the result of the second import, which read the exported hashes.
  for (const std::string& text : {r.output, r.errors}) {
    EXPECT_EQ(text.find(kApr), std::string::npos);
    EXPECT_EQ(text.find(kDes), std::string::npos);
  }
}

TEST_F(HtfilesTest, ExportReplacesOnlyWithForceAndWritesOnlyWhatReadersCanRead) {
  addUser("Sales", "alice", "pw-a");
  std::string out = write("out.htpasswd", "old content\n");
  // An existing target is refused without --force, and the refusal must leave its old content in
  // place.
  ProcessResult r = setup({"export", "Sales", "--htpasswd", out}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, out +
                          ": exists already (--force replaces it)\n"
                          "vantry-setup: nothing exported: 1 problem\n");
  EXPECT_EQ(read("out.htpasswd"), "old content\n");

  r = setup({"export", "Sales", "--htpasswd", out, "--force"}, "");
  EXPECT_EQ(r.status, 0) << r.errors;
  // addUser gets a password and not a hash, so the test does not know the hash and checks only how
  // the line begins.
  EXPECT_TRUE(read("out.htpasswd").starts_with("alice:")) << read("out.htpasswd");

  // Names and texts that would break the lines are listed, nothing written.
  sql(
      formatQueryText("insert into users (namespace,uname,passwd,full_name) values "
                      "('Sales','mary ann','%s','%s')",
                      {kDes, "M\nA"}));
  // Members in an htgroup line are divided by blanks, so 'mary ann' would read back as two users,
  // 'mary' and 'ann'. As a user she could be exported; there it is the line break in her full name
  // that is refused.
  sql("insert into group_members (namespace,group,uname) values ('Sales','staff','mary ann')");
  // This export runs without --force, so the file left from before would add an 'exists already'
  // problem to the two expected.
  std::filesystem::remove(out);
  r = setup({"export", "Sales", "--htpasswd", out, "--htgroup", path("out.htgroup")}, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors,
            "the full name of 'mary ann' contains a control character\n"
            "member 'mary ann' of group 'staff' has a blank or a control character in the name\n"
            "vantry-setup: nothing exported: 2 problems\n");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(path("out.htgroup")));
  // Looks for anything whose name begins with 'out.', not just the two targets, so a half-written
  // file under such a name is found as well.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("out.")) << entry.path();
  }
}

// Everything in `folder`: each entry's name with a file's content, a link's
// target or "(folder)".
std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string shown;
    // Must come before the folder check, because is_directory follows links: a link to a folder
    // would show as a folder, and one to a file as its content, and an export that replaced the
    // link would go unnoticed.
    if (entry.is_symlink()) {
      shown = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      shown = "(folder)";
    } else {
      std::ostringstream text;
      text << std::ifstream(entry.path(), std::ios::binary).rdbuf();
      shown = text.str();
    }
    // Relative names as keys in a sorted map make two snapshots comparable, whatever order the
    // folder is listed in.
    entries[entry.path().lexically_relative(folder).string()] = shown;
  }
  return entries;
}

// Both files or neither: when one target cannot be replaced, both stay as
// they were and no file is left beside them, whichever of the two fails.
TEST_F(HtfilesTest, ExportWritesBothFilesOrNeither) {
  addUser("Sales", "alice", "pw-a");
  sql("insert into groups (group,descr,namespace) values ('staff','','Sales')");
  sql("insert into group_members (namespace,group,uname) values ('Sales','staff','alice')");
  // A folder of its own keeps the snapshots to the targets and whatever an export leaves beside
  // them.
  const std::filesystem::path out = dir_ / "out";
  const struct {
    const char* name;
    bool force;
    // Makes the target that fails and gives its path.
    std::function<std::string()> failing;
    // The error, with %P for that path.
    std::string errors;
  } cases[] = {
      {"a folder in its place", true,
       [&] {
         std::filesystem::create_directory(out / "taken");
         // Would be missing from the later snapshot if the export cleared the folder to make room
         // for its file.
         std::filesystem::create_directory(out / "taken" / "inside");
         return (out / "taken").string();
       },
       "%P: is a folder\nvantry-setup: nothing exported: 1 problem\n"},
      {"a symbolic link, without --force", false,
       [&] {
         std::ofstream(out / "real") << "real\n";
         // The link points to 'real' beside it. The snapshot holds both the link's target and the
         // file's content, so writing through the link and replacing it would each be seen.
         std::filesystem::create_symlink("real", out / "link");
         return (out / "link").string();
       },
       "%P: exists already (--force replaces it)\nvantry-setup: nothing exported: 1 problem\n"},
      {"a file where its folder should be", true,
       [&] {
         std::ofstream(out / "plain") << "plain\n";
         return (out / "plain" / "target").string();
       },
       "%P: Not a directory\nvantry-setup: nothing exported: 1 problem\n"},
      // Not even root may create a file there: the other file is written
      // first and must go again.
      {"a folder that takes no new file", true, [] { return std::string("/proc/vantry-export"); },
       "vantry-setup: %P: cannot create a file beside it: "},
  };
  for (const auto& c : cases) {
    // Each case runs twice, with the bad target once as htpasswd and once as htgroup, because a
    // failure after the other file is written takes a different course from one before it.
    for (bool groupFails : {false, true}) {
      std::filesystem::remove_all(out);
      std::filesystem::create_directory(out);
      // Has to run after the folder is made new, since most cases create their obstacle in it, and
      // before the snapshot, so that the obstacle belongs to the expected state.
      std::string failing = c.failing();
      std::string other = (out / "other").string();
      // With --force the other target has old content that must survive. Without it the file must
      // not exist, or it would be refused too and the message would count 2 problems.
      if (c.force) std::ofstream(other) << "old\n";
      std::map<std::string, std::string> before = snapshot(out);

      std::vector<std::string> args{"export", "Sales"};
      for (const auto& [flag, target] : {std::pair{"--htpasswd", groupFails ? other : failing},
                                         std::pair{"--htgroup", groupFails ? failing : other}}) {
        args.push_back(flag);
        args.push_back(target);
      }
      if (c.force) args.push_back("--force");
      ProcessResult r = setup(args, "");
      std::string where = std::string(c.name) + (groupFails ? ", htgroup" : ", htpasswd");
      EXPECT_EQ(r.status, 1) << where;
      std::string expected = c.errors;
      expected.replace(expected.find("%P"), 2, failing);
      // Only the beginning is compared, because the message for the folder that takes no new file
      // goes on with a reason that the table leaves open.
      EXPECT_TRUE(r.errors.starts_with(expected)) << where << "\n" << r.errors;
      // Shows that the other target still has its old content, or is still absent, and that
      // nothing was left in the folder.
      EXPECT_EQ(snapshot(out), before) << where;
    }
  }
}

// --no-full-names leaves the third field out of every line, for servers that
// refuse it; the hash is the same.
TEST_F(HtfilesTest, ExportWithoutFullNames) {
  sql(
      formatQueryText("insert into users (namespace,uname,passwd,full_name) values "
                      "('Sales','alice','%s','Alice A.'),('Sales','bob','%s','')",
                      {kApr, kSha512}));
  const struct {
    std::vector<std::string> extra;
    std::string content;
  } cases[] = {
      {{}, "alice:" + kApr + ":Alice A.\nbob:" + kSha512 + "\n"},
      {{"--no-full-names"}, "alice:" + kApr + "\nbob:" + kSha512 + "\n"},
  };
  for (const auto& c : cases) {
    // The second case writes over the file of the first, hence --force. Only alice's line differs
    // between the two; bob has no full name and gets no third field either way.
    std::vector<std::string> args{"export", "Sales", "--htpasswd", path("out.htpasswd"), "--force"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = setup(args, "");
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(read("out.htpasswd"), c.content);
  }
}

// Awkward names that every rule allows come back the same through an
// import, an export and a second import.
TEST_F(HtfilesTest, AwkwardNamesRoundTrip) {
  const std::string longest(1024, 'L');
  // The names hold characters that mean something to SQL, to format strings or to the file format
  // itself. The bytes from \x80 up are UTF-8 letters, not control characters. 'gr...e' is split
  // because the final 'e' is a hex digit and would be taken into the escape before it.
  const struct {
    std::string user;
    std::string fullName;  // empty: none
    const char* group;     // the user's group; nullptr: none (a member cannot hold a blank)
  } cases[] = {
      {"mary ann", "Mary Ann", nullptr},
      {"O'Brien", "", "staff's"},
      {"back\\slash", "Back: Slash", "a b c"},
      {"dollar$[x]^", "", "a b c"},
      {"\xc3\xbcml\xc3\xa4ut", "\xc3\x9c",
       "gr\xc3\xbc\xc3\x9f"
       "e"},
      {"a#b", "#1", "x#y"},
      {"percent%s%d", "50%", "x#y"},
      {"quote\"d;semi", "", "staff's"},
      {longest, "", "staff's"},
  };
  std::string htpasswd, htgroup;
  std::map<std::string, std::string> groups;
  for (const auto& c : cases) {
    htpasswd += c.user + ":" + kDes + (c.fullName.empty() ? "" : ":" + c.fullName) + "\n";
    // Each name is added with a blank before it, so the group's line becomes 'x#y: a#b
    // percent%s%d' when the colon is put in front.
    if (c.group) groups[c.group] += " " + c.user;
  }
  for (const auto& [group, members] : groups) htgroup += group + ":" + members + "\n";
  write("in.htpasswd", htpasswd);
  write("in.htgroup", htgroup);

  auto exportOf = [&](const std::string& ns, const std::string& stem) {
    ProcessResult r = setup({"export", ns, "--htpasswd", path(stem + ".htpasswd"), "--htgroup",
                             path(stem + ".htgroup")},
                            "");
    EXPECT_EQ(r.status, 0) << r.errors;
  };
  ProcessResult r =
      importInto("Sales", {"--htpasswd", path("in.htpasswd"), "--htgroup", path("in.htgroup")});
  ASSERT_EQ(r.status, 0) << r.errors;
  // Nine users, of whom only 'mary ann' has no group, give 8 memberships in the 4 different
  // groups.
  EXPECT_EQ(r.output,
            "Namespace 'Sales' made.\nUsers: 9 added, 0 replaced.\n"
            "Groups: 4 added. Memberships: 8 added.\n");
  exportOf("Sales", "one");
  r = importInto("Copy", {"--htpasswd", path("one.htpasswd"), "--htgroup", path("one.htgroup")});
  ASSERT_EQ(r.status, 0) << r.errors;
  exportOf("Copy", "two");

  std::string users = contents("Sales");
  EXPECT_EQ(contents("Copy"), users);
  // Equal contents alone would not show a name that the first import changed, since both
  // namespaces would then hold the same wrong name. So each name is also looked up as the table
  // has it.
  for (const auto& c : cases) EXPECT_NE(users.find(c.user + "|"), std::string::npos) << c.user;
  // The second export has to repeat the first byte for byte, so a further round would change
  // nothing.
  EXPECT_EQ(read("two.htpasswd"), read("one.htpasswd"));
  EXPECT_EQ(read("two.htgroup"), read("one.htgroup"));
}

}  // namespace
}  // namespace vantry::testing
