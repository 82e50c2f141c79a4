#include "setup/import_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/audit.h"
#include "client/bulk_insert.h"
#include "client/names.h"
#include "client/passwords.h"
#include "client/query_text.h"

namespace vantry::setup {
namespace {

constexpr std::string_view kSuperUser = "SuperUser";
constexpr std::string_view kBlanks = " \t";

// A name as it may be shown on a terminal: control bytes written as \xNN.
std::string printable(std::string_view name) {
  std::string shown;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

bool hasControlByte(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Every problem found, listed by file (in the order the files were first
// named) and line.
class Problems {
 public:
  explicit Problems(std::vector<std::string> files = {}) : files_(std::move(files)) {}
  void add(const std::string& file, std::size_t line, const std::string& text) {
    auto known = std::find(files_.begin(), files_.end(), file);
    std::size_t rank = static_cast<std::size_t>(known - files_.begin());
    if (known == files_.end()) files_.push_back(file);
    list_.push_back(
        {rank, line, file + (line > 0 ? ":" + std::to_string(line) : "") + ": " + text});
  }
  void add(const std::string& text) { list_.push_back({files_.size(), 0, text}); }
  std::size_t count() const { return list_.size(); }
  std::string text() {
    std::stable_sort(list_.begin(), list_.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.fileRank, a.line) < std::tie(b.fileRank, b.line);
    });
    std::string all;
    for (const Entry& entry : list_) all += entry.text + "\n";
    return all;
  }

 private:
  struct Entry {
    std::size_t fileRank;
    std::size_t line;
    std::string text;
  };
  std::vector<std::string> files_;
  std::vector<Entry> list_;
};

// --- Reading the files ---------------------------------------------------------

struct Line {
  std::size_t number;
  std::string_view text;
};

// The lines that carry data: trimmed of blanks and of the CR of a CRLF file;
// empty lines and those that begin with '#' are skipped, as the web servers'
// readers of these files do.
std::vector<Line> dataLines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t number = 0;
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    std::string_view text = content.substr(0, end);
    content.remove_prefix(end == content.npos ? content.size() : end + 1);
    ++number;
    if (text.ends_with('\r')) text.remove_suffix(1);
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == text.npos || text[first] == '#') continue;
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    lines.push_back({number, text});
  }
  return lines;
}

std::optional<std::string> readWholeFile(const std::string& path, Problems& problems) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problems.add(path, 0, std::string("cannot read it: ") + std::strerror(errno));
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

struct FileUser {
  std::string name;
  std::string hash;
  std::optional<std::string> fullName;  // the third field, when the line has one
  std::size_t line;
};

// user:hash[:full name]; the full name is the rest of the line.
std::vector<FileUser> readHtpasswd(const std::string& path, const std::string& content,
                                   Problems& problems) {
  std::vector<FileUser> users;
  std::unordered_map<std::string_view, std::size_t> firstLine;
  for (const Line& line : dataLines(content)) {
    std::size_t colon = line.text.find(':');
    if (colon == line.text.npos) {
      problems.add(path, line.number, "no colon between user name and hash");
      continue;
    }
    std::string_view name = line.text.substr(0, colon);
    std::string_view rest = line.text.substr(colon + 1);
    std::size_t second = rest.find(':');
    std::string_view hash = rest.substr(0, second);
    FileUser user{std::string(name), std::string(hash), std::nullopt, line.number};
    if (second != rest.npos) user.fullName = std::string(rest.substr(second + 1));

    bool usable = true;
    if (name.empty()) {
      problems.add(path, line.number, "no user name before the colon");
      usable = false;
    } else if (!isUsableUserName(name)) {
      problems.add(path, line.number,
                   "user name '" + printable(name) + "' contains a control character");
      usable = false;
    } else if (hasOuterBlank(name)) {
      problems.add(path, line.number,
                   "user name '" + std::string(name) + "' begins or ends with a blank");
      usable = false;
    }
    if (!isVerifiableHash(hash)) {
      problems.add(path, line.number,
                   "the password of '" + printable(name) +
                       "' is no hash in an accepted format (plain text is never accepted)");
    }
    if (user.fullName && hasControlByte(*user.fullName)) {
      problems.add(path, line.number,
                   "the full name of '" + printable(name) + "' contains a control character");
    }
    if (!usable) continue;
    auto [seen, fresh] = firstLine.emplace(name, line.number);
    if (!fresh) {
      problems.add(
          path, line.number,
          "user '" + printable(name) + "' is on line " + std::to_string(seen->second) + " already");
      continue;
    }
    users.push_back(std::move(user));
  }
  return users;
}

struct FileGroup {
  std::string name;
  std::set<std::string> members;
  std::vector<std::pair<std::string, std::size_t>> memberLines;  // each member with its line
  std::size_t line;
};

// group: member member ...; a group named on several lines has the members
// of all of them, as the web servers read it.
std::map<std::string, FileGroup> readHtgroup(const std::string& path, const std::string& content,
                                             Problems& problems) {
  std::map<std::string, FileGroup> groups;
  for (const Line& line : dataLines(content)) {
    std::size_t colon = line.text.find(':');
    if (colon == line.text.npos) {
      problems.add(path, line.number, "no colon after the group name");
      continue;
    }
    std::string name(line.text.substr(0, colon));
    if (name.empty()) {
      problems.add(path, line.number, "no group name before the colon");
      continue;
    }
    if (hasControlByte(name)) {
      problems.add(path, line.number,
                   "group name '" + printable(name) + "' contains a control character");
      continue;
    }
    if (hasOuterBlank(name)) {
      problems.add(path, line.number, "group name '" + name + "' begins or ends with a blank");
      continue;
    }
    if (name == kPublicGroup) {
      problems.add(path, line.number, "the group name " + name + " is reserved for the public");
      continue;
    }
    FileGroup& group = groups.try_emplace(name, FileGroup{name, {}, {}, line.number}).first->second;
    std::string_view rest = line.text.substr(colon + 1);
    for (;;) {
      std::size_t start = rest.find_first_not_of(kBlanks);
      if (start == rest.npos) break;
      rest.remove_prefix(start);
      std::size_t end = rest.find_first_of(kBlanks);
      std::string member(rest.substr(0, end));
      rest.remove_prefix(end == rest.npos ? rest.size() : end);
      if (group.members.insert(member).second) group.memberLines.emplace_back(member, line.number);
    }
  }
  return groups;
}

// --- The database --------------------------------------------------------------

// Rolls back unless committed.
class Transaction {
 public:
  Transaction(KelvoClient& kelvo, int sock) : kelvo_(kelvo), sock_(sock) {
    if (kelvo_.begin(sock_) < 0) throw std::runtime_error(kelvo_.getErrMsg());
  }
  ~Transaction() {
    if (open_) kelvo_.rollback(sock_);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    open_ = false;
    if (kelvo_.commit(sock_) < 0) throw std::runtime_error(kelvo_.getErrMsg());
  }
  void rollback() {
    if (open_) kelvo_.rollback(sock_);
    open_ = false;
  }

 private:
  KelvoClient& kelvo_;
  int sock_;
  bool open_ = true;
};

class Queries {
 public:
  Queries(KelvoClient& kelvo, int sock) : kelvo_(kelvo), sock_(sock) {}

  void run(std::string_view format, QueryValues values) {
    if (kelvo_.query(sock_, formatQueryText(format, values)) < 0) {
      throw std::runtime_error(kelvo_.getErrMsg());
    }
  }

  // Calls `each` with every row of a select.
  template <typename Each>
  void forEachRow(std::string_view format, QueryValues values, Each each) {
    std::unique_ptr<RowStream> rows = kelvo_.streamQuery(sock_, formatQueryText(format, values));
    if (!rows) throw std::runtime_error(kelvo_.getErrMsg());
    while (const StoredRow* row = rows->next()) each(*row);
  }

  bool any(std::string_view format, QueryValues values) {
    bool found = false;
    forEachRow(format, values, [&found](const StoredRow&) { found = true; });
    return found;
  }

  BulkInsert bulk(std::string_view head, std::string_view row) {
    return BulkInsert(kelvo_, sock_, head, row);
  }

 private:
  KelvoClient& kelvo_;
  int sock_;
};

std::unordered_set<std::string> namesIn(Queries& db, std::string_view format, std::string_view ns) {
  std::unordered_set<std::string> names;
  db.forEachRow(format, {ns}, [&names](const StoredRow& row) { names.insert(row.at(0)); });
  return names;
}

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

void writeUsers(Queries& db, const ImportRequest& request, const std::vector<FileUser>& users,
                const std::unordered_set<std::string>& existing, ImportCounts& counts) {
  BulkInsert insert = db.bulk("insert into users (namespace,uname,passwd,full_name) values ",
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
  insert.finish();
  counts.usersAdded = insert.rowsAdded();
}

void writeGroups(Queries& db, const ImportRequest& request,
                 const std::map<std::string, FileGroup>& groups,
                 const std::unordered_set<std::string>& existingGroups,
                 const Memberships& existingMemberships, ImportCounts& counts) {
  BulkInsert insertGroup =
      db.bulk("insert into groups (group,descr,namespace) values ", "('%s','%s','%s')");
  for (const auto& [name, group] : groups) {
    if (!existingGroups.contains(name)) insertGroup.add({name, "", request.ns});
  }
  insertGroup.finish();
  counts.groupsAdded = insertGroup.rowsAdded();

  BulkInsert insertMember =
      db.bulk("insert into group_members (namespace,group,uname) values ", "('%s','%s','%s')");
  for (const auto& [name, group] : groups) {
    for (const std::string& member : group.members) {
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
      if (!fileUsers.contains(member) && !existingUsers.contains(member)) {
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
// reader sees the old file or the whole new one. Removed unless installed.
class StagedFile {
 public:
  explicit StagedFile(std::string target) : target_(std::move(target)) {}
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!staged_.empty()) ::unlink(staged_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Empty on success, else what went wrong.
  std::string write(std::string_view content) {
    std::string pattern = target_ + ".XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) return failure("cannot create a file beside it");
    staged_ = pattern;
    if (::fchmod(fd_, 0640) != 0) return failure("cannot set its mode");
    while (!content.empty()) {
      ssize_t written = ::write(fd_, content.data(), content.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return failure("cannot write");
      content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd_) != 0) return failure("cannot write");
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failure("cannot write");
    return "";
  }

  std::string install() {
    if (::rename(staged_.c_str(), target_.c_str()) != 0) return failure("cannot rename into place");
    staged_.clear();
    return "";
  }

 private:
  std::string failure(const char* what) {
    return target_ + ": " + what + ": " + std::strerror(errno);
  }

  std::string target_;
  std::string staged_;
  int fd_ = -1;
};

bool namespaceExists(Queries& db, std::string_view ns) {
  return db.any("select descr from namespaces where namespace='%s'", {ns}) ||
         db.any("select uname from users where namespace='%s'", {ns});
}

struct ExportContent {
  std::string htpasswd, htgroup;
  std::size_t users = 0, groups = 0, memberships = 0;
};

void collectUsers(Queries& db, const ExportRequest& request, ExportContent& content,
                  Problems& problems, std::ostream& errors) {
  db.forEachRow(
      "select uname, passwd, full_name from users where namespace='%s' order by uname",
      {request.ns}, [&](const StoredRow& row) {
        const std::string& name = row.at(0);
        const std::string& hash = row.at(1);
        const std::string& fullName = row.at(2);
        if (!isUsableUserName(name)) {
          problems.add("user '" + printable(name) +
                       "' has a colon or a control character in the name");
          return;
        }
        if (hash.find(':') != hash.npos || hasControlByte(hash)) {
          problems.add("the stored password of '" + printable(name) +
                       "' has a colon or a control character");
          return;
        }
        if (hasControlByte(fullName)) {
          problems.add("the full name of '" + printable(name) + "' contains a control character");
          return;
        }
        if (!isVerifiableHash(hash)) {
          errors << "vantry-setup: warning: the stored password of '" << name
                 << "' is no hash in an accepted format; no reader will let him in\n";
        }
        content.htpasswd += name + ":" + hash;
        if (!fullName.empty()) content.htpasswd += ":" + fullName;
        content.htpasswd += '\n';
        ++content.users;
      });
}

void collectGroups(Queries& db, const ExportRequest& request, ExportContent& content,
                   Problems& problems) {
  std::map<std::string, std::vector<std::string>> groups;
  db.forEachRow("select group from groups where namespace='%s'", {request.ns},
                [&groups](const StoredRow& row) { groups[row.at(0)]; });
  db.forEachRow("select group, uname from group_members where namespace='%s' order by group, uname",
                {request.ns}, [&groups](const StoredRow& row) {
                  std::vector<std::string>& members = groups[row.at(0)];
                  if (members.empty() || members.back() != row.at(1)) members.push_back(row.at(1));
                });
  for (const auto& [name, members] : groups) {
    bool writable = true;
    if (name.empty() || name.find(':') != name.npos || hasControlByte(name)) {
      problems.add("group '" + printable(name) +
                   "' has a colon or a control character in the name");
      writable = false;
    }
    for (const std::string& member : members) {
      if (member.empty() || member.find_first_of(kBlanks) != member.npos ||
          hasControlByte(member)) {
        problems.add("member '" + printable(member) + "' of group '" + printable(name) +
                     "' has a blank or a control character in the name");
        writable = false;
      }
    }
    if (!writable) continue;
    content.htgroup += name + ":";
    for (const std::string& member : members) content.htgroup += " " + member;
    content.htgroup += '\n';
    ++content.groups;
    content.memberships += members.size();
  }
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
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

static void writeRow(KelvoClient& kelvo, int sock, const AuditRow& row) {
  if (!writeAuditRow(kelvo, sock, row)) {
    throw std::runtime_error("cannot write the audit log: " + kelvo.getErrMsg());
  }
}

// In the import's transaction: what the files brought (counts; never a hash).
static void recordImport(KelvoClient& kelvo, int sock, const ImportRequest& request,
                         const ImportCounts& counts) {
  AuditRow row = importRow(request);
  row.passwordSet = counts.usersAdded + counts.usersReplaced > 0;
  row.detail += ": " + std::string(counts.namespaceMade ? "namespace made, " : "") + "users " +
                std::to_string(counts.usersAdded) + " added, " +
                std::to_string(counts.usersReplaced) + " replaced, groups " +
                std::to_string(counts.groupsAdded) + " added, memberships " +
                std::to_string(counts.membershipsAdded) + " added";
  writeRow(kelvo, sock, row);
}

// Outside any transaction, as the refusals of the other commands: the reason
// is what the operator was shown (of many problems, the count and the first).
static void recordRefusal(KelvoClient& kelvo, int sock, const ImportRequest& request,
                          const std::string& reason) {
  AuditRow row = importRow(request);
  row.outcome = kOutcomeRefused;
  row.reason = reason;
  writeRow(kelvo, sock, row);
}

int importFiles(KelvoClient& kelvo, int sock, const ImportRequest& request, std::ostream& out,
                std::ostream& errors) {
  if (request.ns == kSuperUser) {
    const std::string refusal =
        "SuperUser holds the management users; make them with 'vantry-setup init --admin NAME'";
    errors << "vantry-setup: " << refusal << "\n";
    recordRefusal(kelvo, sock, request, refusal);
    return 1;
  }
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

  Queries db(kelvo, sock);
  Transaction transaction(kelvo, sock);
  std::unordered_set<std::string> existingUsers =
      namesIn(db, "select uname from users where namespace='%s'", request.ns);
  checkImport(request, users, groups, existingUsers, problems);
  if (problems.count() > 0) {
    std::string listed = problems.text();
    std::string summary = "nothing imported: " + plural(problems.count(), "problem");
    errors << listed << "vantry-setup: " << summary << "\n";
    transaction.rollback();
    recordRefusal(kelvo, sock, request,
                  summary + ", the first: " + listed.substr(0, listed.find('\n')));
    return 1;
  }

  ImportCounts counts;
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
  recordImport(kelvo, sock, request, counts);
  transaction.commit();

  if (counts.namespaceMade) out << "Namespace '" << request.ns << "' made.\n";
  out << "Users: " << counts.usersAdded << " added, " << counts.usersReplaced << " replaced.\n";
  if (request.htgroup) {
    out << "Groups: " << counts.groupsAdded << " added. Memberships: " << counts.membershipsAdded
        << " added.\n";
  }
  return 0;
}

int exportFiles(KelvoClient& kelvo, int sock, const ExportRequest& request, std::ostream& out,
                std::ostream& errors) {
  Problems problems;
  for (const std::optional<std::string>& path :
       {std::optional<std::string>(request.htpasswd), request.htgroup}) {
    if (path && !request.force && exists(*path)) {
      problems.add(*path + ": exists already (--force replaces it)");
    }
  }
  if (request.htgroup && *request.htgroup == request.htpasswd) {
    problems.add("the htpasswd and htgroup files must be two files");
  }

  Queries db(kelvo, sock);
  ExportContent content;
  {
    Transaction transaction(kelvo, sock);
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

  StagedFile htpasswd(request.htpasswd);
  std::optional<StagedFile> htgroup;
  if (request.htgroup) htgroup.emplace(*request.htgroup);
  std::string failure = htpasswd.write(content.htpasswd);
  if (failure.empty() && htgroup) failure = htgroup->write(content.htgroup);
  if (failure.empty()) failure = htpasswd.install();
  if (failure.empty() && htgroup) failure = htgroup->install();
  if (!failure.empty()) {
    errors << "vantry-setup: " << failure << "\n";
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
