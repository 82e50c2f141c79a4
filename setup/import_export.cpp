/*
 * Imports htpasswd and htgroup files into a namespace, and exports a namespace to such files. An
 * import parses the files, checks them against the stored users and, if no problem was found,
 * writes users, groups, memberships and an audit row in one transaction; otherwise it rolls back
 * and records the refusal afterwards. An export checks the targets, builds the file contents in
 * memory from one transaction, and goes on to the disk only when no problem is left. There the new
 * files are first written beside their targets, then renamed into place. Both commands return 0 on
 * success and 1 on a refusal.
 */
#include "setup/import_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "client/audit.h"
#include "client/bulk_insert.h"
#include "client/names.h"
#include "client/passwords.h"
#include "client/session.h"
#include "setup/htfiles.h"

namespace vantry::setup {
namespace {

// --- Reading the files ---------------------------------------------------------

std::optional<std::string> readWholeFile(const std::string& path, Problems& problems) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problems.add(path, 0, std::string("cannot read it: ") + std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream content;
  // An empty file inserts no characters and sets the fail bit of content; that is not looked at,
  // and the result is an empty string, not nullopt.
  content << in.rdbuf();
  return content.str();
}

// --- The database --------------------------------------------------------------

std::unordered_set<std::string> namesIn(Session& db, std::string_view format, std::string_view ns) {
  std::unordered_set<std::string> names;
  db.forEachRow(format, {ns}, [&names](const StoredRow& row) { names.insert(row.at(0)); });
  return names;
}

// The standard library has no hash for a pair. The factor 31 makes the order count, so that
// ("a","b") and ("b","a") do not collide by design.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>()(p.first) * 31 + std::hash<std::string>()(p.second);
  }
};
using Memberships = std::unordered_set<std::pair<std::string, std::string>, PairHash>;

// --- Import --------------------------------------------------------------------

struct ImportCounts {
  bool namespaceMade = false;
  std::size_t usersAdded = 0, usersReplaced = 0, groupsAdded = 0, membershipsAdded = 0;
};

// Relies on checkImport having turned down existing users when --replace is not given: a name
// found in `existing` is overwritten here without asking. Names are unique in `users`, since
// readHtpasswd drops repeats.
void writeUsers(Session& db, const ImportRequest& request, const std::vector<FileUser>& users,
                const std::unordered_set<std::string>& existing, ImportCounts& counts) {
  BulkInsert insert(db, "insert into users (namespace,uname,passwd,full_name) values ",
                    "('%s','%s','%s','%s')");
  for (const FileUser& user : users) {
    if (!existing.contains(user.name)) {
      insert.add({request.ns, user.name, user.hash, user.fullName.value_or("")});
    } else if (user.fullName) {
      db.run("update users set passwd='%s', full_name='%s' where namespace='%s' and uname='%s'",
             {user.hash, *user.fullName, request.ns, user.name});
      ++counts.usersReplaced;
    } else {
      db.run("update users set passwd='%s' where namespace='%s' and uname='%s'",
             {user.hash, request.ns, user.name});
      ++counts.usersReplaced;
    }
  }
  // The insert is finished before its count is read. Updates are counted apart, as they do not go
  // through the bulk insert.
  insert.finish();
  counts.usersAdded = insert.rowsAdded();
}

// Adds what is lacking and takes nothing away: members that the file does not name stay in their
// groups, and an existing group keeps its description. Importing the same file again adds 0 groups
// and 0 memberships.
void writeGroups(Session& db, const ImportRequest& request,
                 const std::map<std::string, FileGroup>& groups,
                 const std::unordered_set<std::string>& existingGroups,
                 const Memberships& existingMemberships, ImportCounts& counts) {
  BulkInsert insertGroup(db, "insert into groups (group,descr,namespace) values ",
                         "('%s','%s','%s')");
  for (const auto& [name, group] : groups) {
    if (!existingGroups.contains(name)) insertGroup.add({name, "", request.ns});
  }
  // The group rows are finished before the first membership that refers to them is added.
  insertGroup.finish();
  counts.groupsAdded = insertGroup.rowsAdded();

  BulkInsert insertMember(db, "insert into group_members (namespace,group,uname) values ",
                          "('%s','%s','%s')");
  for (const auto& [name, group] : groups) {
    for (const std::string& member : group.members) {
      // The pair is group first, then member, the same order in which importFiles fills the set;
      // swapped, no existing membership would be found.
      if (!existingMemberships.contains({name, member})) {
        insertMember.add({request.ns, name, member});
      }
    }
  }
  insertMember.finish();
  counts.membershipsAdded = insertMember.rowsAdded();
}

void checkImport(const ImportRequest& request, const std::vector<FileUser>& users,
                 const std::map<std::string, FileGroup>& groups,
                 const std::unordered_set<std::string>& existingUsers, Problems& problems) {
  // The views point into the names held by `users`, which does not change while this runs.
  std::unordered_set<std::string_view> fileUsers;
  for (const FileUser& user : users) {
    fileUsers.insert(user.name);
    if (!request.replace && existingUsers.contains(user.name)) {
      problems.add(request.htpasswd, user.line,
                   "user '" + printable(user.name) + "' exists already in namespace '" +
                       request.ns + "' (--replace gives him the file's hash)");
    }
  }
  for (const auto& [name, group] : groups) {
    for (const auto& [member, line] : group.memberLines) {
      // A user whose line readHtpasswd dropped is not in fileUsers, so he is reported here as well
      // unless the database has him.
      if (!fileUsers.contains(member) && !existingUsers.contains(member)) {
        // The dereference relies on importFiles, which fills `groups` only when an htgroup file
        // was given.
        problems.add(*request.htgroup, line,
                     "member '" + printable(member) + "' of group '" + name + "' is in neither " +
                         request.htpasswd + " nor namespace '" + request.ns + "'");
      }
    }
  }
}

std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// --- Export --------------------------------------------------------------------

// A file written beside its final name and renamed into place, so that a
// reader sees the old file or the whole new one. Removed unless installed;
// an installed file can be taken back, the old one returned to its place.
class StagedFile {
 public:
  explicit StagedFile(std::string target) : target_(std::move(target)) {}
  // What is left to clean up shows in the fields: an open descriptor after a failed write, a
  // staged name that was not renamed, and the second name of the old file, which is no longer
  // needed once the export has succeeded.
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!staged_.empty()) ::unlink(staged_.c_str());
    if (!kept_.empty()) ::unlink(kept_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Empty on success, else what went wrong.
  std::string write(std::string_view content) {
    // The new file is made in the target's own folder because rename cannot move a file to another
    // file system. mkstemp writes the name it chose over the X's.
    std::string pattern = target_ + ".XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) return failure("cannot create a file beside it");
    // Set only after mkstemp has succeeded, so that the destructor does not unlink a name this
    // object did not create.
    staged_ = pattern;
    // mkstemp creates the file with mode 0600; 0640 lets its group read it too.
    if (::fchmod(fd_, 0640) != 0) return failure("cannot set its mode");
    while (!content.empty()) {
      ssize_t written = ::write(fd_, content.data(), content.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return failure("cannot write");
      // write may take less than it was given: of 10000 bytes with 4096 taken, the next round
      // offers the other 5904.
      content.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (::fsync(fd_) != 0) return failure("cannot write");
    int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same descriptor number
    // again, even when close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return failure("cannot write");
    return "";
  }

  // Keeps a second name of the file now at the target, for takeBack: a
  // hard link beside it, made before anything is renamed.
  std::string keepOld() {
    struct stat info {};
    // lstat looks at a symbolic link itself, which is also what rename replaces. With nothing at
    // the target kept_ stays empty, and takeBack reads that as no old file.
    if (::lstat(target_.c_str(), &info) != 0) {
      if (errno == ENOENT) return "";
      return failure("cannot read it");
    }
    std::string pattern = target_ + ".XXXXXX";
    // mkstemp serves here only to find an unused name. link refuses a name that exists, so the
    // placeholder is removed first; if the name is taken again in between, link fails and
    // overwrites nothing.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return failure("cannot create a file beside it");
    ::close(fd);
    ::unlink(pattern.c_str());
    if (::link(target_.c_str(), pattern.c_str()) != 0) return failure("cannot keep the old file");
    kept_ = pattern;
    return "";
  }

  std::string install() {
    if (::rename(staged_.c_str(), target_.c_str()) != 0) return failure("cannot rename into place");
    // The staged name is gone after the rename, so the destructor has nothing left to remove under
    // it.
    staged_.clear();
    installed_ = true;
    return "";
  }

  // Undoes install: the old file back in place, or no file when there was
  // none.
  void takeBack() {
    if (!installed_) return;
    // With an old file kept, the rename puts it over the new one in a single step and uses up the
    // kept name. Without one, the new file is simply removed.
    if (!kept_.empty()) {
      if (::rename(kept_.c_str(), target_.c_str()) == 0) kept_.clear();
    } else {
      ::unlink(target_.c_str());
    }
    installed_ = false;
  }

 private:
  std::string failure(const char* what) {
    // Reads errno, so it has to be called right after the call that failed.
    return target_ + ": " + what + ": " + std::strerror(errno);
  }

  std::string target_;
  std::string staged_;
  std::string kept_;
  bool installed_ = false;
  int fd_ = -1;
};

// Writes every file staged beside its target, and only when all are written
// renames them into place; when a rename fails, those already renamed are
// taken back. Empty on success, else what went wrong; either way no staged
// file is left.
std::string installAll(std::vector<std::pair<std::string, const std::string*>> files) {
  // StagedFile can be neither copied nor moved, so the vector holds pointers. Leaving the function
  // on any path destroys them, which removes the files still staged.
  std::vector<std::unique_ptr<StagedFile>> staged;
  for (const auto& [target, content] : files) {
    staged.push_back(std::make_unique<StagedFile>(target));
    if (std::string failure = staged.back()->write(*content); !failure.empty()) return failure;
  }
  // The old files are kept in a pass of their own, before the first rename, so a failure here
  // leaves the targets untouched.
  for (const std::unique_ptr<StagedFile>& file : staged) {
    if (std::string failure = file->keepOld(); !failure.empty()) return failure;
  }
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (std::string failure = staged[i]->install(); !failure.empty()) {
      // File i was not renamed, so only those before it are undone: if the second of two fails,
      // the first is taken back.
      for (std::size_t j = 0; j < i; ++j) staged[j]->takeBack();
      return failure;
    }
  }
  return "";
}

// What stops a target from being replaced by a file: a folder (or another
// thing that is no file) in its place, or any file without --force.
void checkTarget(const std::string& path, bool force, Problems& problems) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // ENOENT means that the place is free. Other errors, such as a folder that may not be
    // searched, are reported.
    if (errno != ENOENT) problems.add(path + ": " + std::strerror(errno));
    return;
  }
  // Tested ahead of `force`, since --force does not make a folder replaceable. A symbolic link
  // passes like a plain file, and the rename will replace the link itself.
  if (S_ISDIR(info.st_mode)) {
    problems.add(path + ": is a folder");
  } else if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
    problems.add(path + ": is no file");
  } else if (!force) {
    problems.add(path + ": exists already (--force replaces it)");
  }
}

bool namespaceExists(Session& db, std::string_view ns) {
  // Users alone are enough: a namespace that has users but no row in namespaces can still be
  // exported.
  return db.any("select descr from namespaces where namespace='%s'", {ns}) ||
         db.any("select uname from users where namespace='%s'", {ns});
}

struct ExportContent {
  std::string htpasswd, htgroup;
  std::size_t users = 0, groups = 0, memberships = 0;
};

void collectUsers(Session& db, const ExportRequest& request, ExportContent& content,
                  Problems& problems, std::ostream& errors) {
  db.forEachRow("select uname, passwd, full_name from users where namespace='%s' order by uname",
                {request.ns}, [&](const StoredRow& row) {
                  const std::string& name = row.at(0);
                  const std::string& hash = row.at(1);
                  std::optional<std::string> line = htpasswdLine(
                      name, hash, request.fullNames ? row.at(2) : std::string(), problems);
                  // Leaves the lambda for this row only. The reason is in `problems`, so the later
                  // users are still checked and exportFiles stops before it writes a file.
                  if (!line) return;
                  // Only a warning: the line is exported with the hash as stored.
                  if (!isVerifiableHash(hash)) {
                    errors << "vantry-setup: warning: the stored password of '" << name
                           << "' is no hash in an accepted format; no reader will let him in\n";
                  }
                  content.htpasswd += *line;
                  ++content.users;
                });
}

void collectGroups(Session& db, const ExportRequest& request, ExportContent& content,
                   Problems& problems) {
  std::map<std::string, std::vector<std::string>> groups;
  db.forEachRow("select group from groups where namespace='%s'", {request.ns},
                [&groups](const StoredRow& row) { groups[row.at(0)]; });
  db.forEachRow("select group, uname from group_members where namespace='%s' order by group, uname",
                {request.ns}, [&groups](const StoredRow& row) {
                  std::vector<std::string>& members = groups[row.at(0)];
                  // Comparing with the last member is enough because the query sorts by group and
                  // uname, which puts equal rows side by side: ann, ann, bob becomes ann, bob.
                  if (members.empty() || members.back() != row.at(1)) members.push_back(row.at(1));
                });
  for (const auto& [name, members] : groups) {
    std::optional<std::string> line = htgroupLine(name, members, problems);
    if (!line) continue;
    content.htgroup += *line;
    ++content.groups;
    content.memberships += members.size();
  }
}

}  // namespace

// The import's row of the audit log: the command and its files.
static AuditRow importRow(const ImportRequest& request) {
  AuditRow row = setupCommandRow(request.replace ? "import --replace" : "import");
  row.ns = request.ns;
  row.detail = "from " + request.htpasswd;
  if (request.htgroup) row.detail.append(" and ").append(*request.htgroup);
  return row;
}

static void writeRow(Session& db, const AuditRow& row) {
  try {
    writeAuditRow(db, row);
  } catch (const DatabaseError& e) {
    // Thrown from recordImport, this leaves importFiles before its commit, so an import that
    // cannot be logged is not committed.
    throw std::runtime_error(std::string("cannot write the audit log: ") + e.what());
  }
}

// In the import's transaction: what the files brought (counts; never a hash).
static void recordImport(Session& db, const ImportRequest& request, const ImportCounts& counts) {
  AuditRow row = importRow(request);
  // Added and replaced users both bring a hash, so one of either sets the flag; an import that
  // brings only groups leaves it false.
  row.passwordSet = counts.usersAdded + counts.usersReplaced > 0;
  row.detail += ": " + std::string(counts.namespaceMade ? "namespace made, " : "") + "users " +
                std::to_string(counts.usersAdded) + " added, " +
                std::to_string(counts.usersReplaced) + " replaced, groups " +
                std::to_string(counts.groupsAdded) + " added, memberships " +
                std::to_string(counts.membershipsAdded) + " added";
  writeRow(db, row);
}

// Outside any transaction, as the refusals of the other commands: the reason
// is what the operator was shown (of many problems, the count and the first).
static void recordRefusal(Session& db, const ImportRequest& request, const std::string& reason) {
  AuditRow row = importRow(request);
  row.outcome = kOutcomeRefused;
  row.reason = reason;
  writeRow(db, row);
}

int importFiles(Session& db, const ImportRequest& request, std::ostream& out,
                std::ostream& errors) {
  // Refused before the files are opened. No transaction has been started yet, so the audit row can
  // be written at once.
  if (request.ns == kSuperUser) {
    const std::string refusal =
        "SuperUser holds the management users; make them with 'vantry-setup init --admin NAME'";
    errors << "vantry-setup: " << refusal << "\n";
    recordRefusal(db, request, refusal);
    return 1;
  }
  // Naming both files up front fixes their rank: problems of the htpasswd file are listed first,
  // whichever is found first.
  Problems problems({request.htpasswd, request.htgroup.value_or("")});
  std::vector<FileUser> users;
  std::map<std::string, FileGroup> groups;
  if (std::optional<std::string> text = readWholeFile(request.htpasswd, problems)) {
    users = readHtpasswd(request.htpasswd, *text, problems);
  }
  if (request.htgroup) {
    if (std::optional<std::string> text = readWholeFile(*request.htgroup, problems)) {
      groups = readHtgroup(*request.htgroup, *text, problems);
    }
  }

  // Begun after the files are parsed. The look at the existing users and the writes that depend on
  // it share this transaction.
  ScopedTransaction transaction(db);
  std::unordered_set<std::string> existingUsers =
      namesIn(db, "select uname from users where namespace='%s'", request.ns);
  // Runs even when parsing has already found problems, so the operator sees those of the files and
  // of the database together.
  checkImport(request, users, groups, existingUsers, problems);
  if (problems.count() > 0) {
    std::string listed = problems.text();
    std::string summary = "nothing imported: " + plural(problems.count(), "problem");
    errors << listed << "vantry-setup: " << summary << "\n";
    // The rollback has to come before recordRefusal; written inside the transaction, the audit row
    // would be undone with it.
    transaction.rollback();
    // text() has sorted the list, so its first line is the first problem in file order: "nothing
    // imported: 3 problems, the first: ...".
    recordRefusal(db, request, summary + ", the first: " + listed.substr(0, listed.find('\n')));
    return 1;
  }

  ImportCounts counts;
  // Asks the namespaces table alone, so users without a namespace row get one made here. For an
  // existing namespace the requested description is not used.
  if (!db.any("select descr from namespaces where namespace='%s'", {request.ns})) {
    db.run("insert into namespaces (namespace,descr) values ('%s','%s')",
           {request.ns, request.descr.value_or("")});
    counts.namespaceMade = true;
  }
  std::unordered_set<std::string> existingGroups =
      namesIn(db, "select group from groups where namespace='%s'", request.ns);
  Memberships existingMemberships;
  db.forEachRow("select group, uname from group_members where namespace='%s'", {request.ns},
                [&existingMemberships](const StoredRow& row) {
                  existingMemberships.emplace(row.at(0), row.at(1));
                });
  writeUsers(db, request, users, existingUsers, counts);
  writeGroups(db, request, groups, existingGroups, existingMemberships, counts);
  // Written before the commit, so the import and its audit row are stored together or not at all.
  recordImport(db, request, counts);
  transaction.commit();

  if (counts.namespaceMade) out << "Namespace '" << request.ns << "' made.\n";
  out << "Users: " << counts.usersAdded << " added, " << counts.usersReplaced << " replaced.\n";
  if (request.htgroup) {
    out << "Groups: " << counts.groupsAdded << " added. Memberships: " << counts.membershipsAdded
        << " added.\n";
  }
  return 0;
}

int exportFiles(Session& db, const ExportRequest& request, std::ostream& out,
                std::ostream& errors) {
  Problems problems;
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(request.htpasswd), request.htgroup}) {
    // The targets are checked before the database is read, but their problems are only noted, so
    // they are listed together with those of the rows.
    if (path) checkTarget(*path, request.force, problems);
  }
  if (request.htgroup && *request.htgroup == request.htpasswd) {
    problems.add("the htpasswd and htgroup files must be two files");
  }

  ExportContent content;
  {
    // The block ends the transaction before the file work starts; users and groups are read within
    // the same one.
    ScopedTransaction transaction(db);
    if (!namespaceExists(db, request.ns)) {
      errors << "vantry-setup: no namespace '" << request.ns << "'\n";
      return 1;
    }
    collectUsers(db, request, content, problems, errors);
    if (request.htgroup) collectGroups(db, request, content, problems);
    transaction.commit();
  }
  if (problems.count() > 0) {
    errors << problems.text()
           << "vantry-setup: nothing exported: " << plural(problems.count(), "problem") << "\n";
    return 1;
  }

  // The pairs point into `content`, which must outlive installAll; it lives until this function
  // returns.
  std::vector<std::pair<std::string, const std::string*>> files{
      {request.htpasswd, &content.htpasswd}};
  if (request.htgroup) files.emplace_back(*request.htgroup, &content.htgroup);
  if (std::string failure = installAll(std::move(files)); !failure.empty()) {
    errors << "vantry-setup: " << failure << "; nothing exported\n";
    return 1;
  }
  out << "Exported " << plural(content.users, "user") << " to " << request.htpasswd << ".\n";
  if (request.htgroup) {
    out << "Exported " << plural(content.groups, "group") << " with "
        << plural(content.memberships, "membership") << " to " << *request.htgroup << ".\n";
  }
  return 0;
}

}  // namespace vantry::setup
