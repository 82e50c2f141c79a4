/*
 * Splits htpasswd and htgroup text into checked users and groups, and builds the same kinds of
 * line from stored values. Both readers go through dataLines; a line that fails a check is noted
 * in Problems and reading goes on, so one pass lists the problems of a whole file. What they
 * return can therefore be partial, and a caller has to look at the problem count before using it.
 * The two writers give a finished line, or nullopt when a check on a name or field fails.
 */
#include "setup/htfiles.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <unordered_map>

#include "client/ascii.h"
#include "client/names.h"
#include "client/passwords.h"

namespace vantry::setup {
namespace {

constexpr std::string_view kBlanks = " \t";

// The text is a view into the content given to dataLines, so a Line is valid only while that
// buffer lives.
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
    // A last line without a line end gives npos, which has to be handled apart: npos + 1 wraps to
    // 0, nothing would be removed and the loop would not end.
    content.remove_prefix(end == content.npos ? content.size() : end + 1);
    // Counted before the skips below, so numbers match an editor's: in "a:x", an empty line, "#
    // c", "b:y" the data lines are 1 and 4.
    ++number;
    // The CR goes first because it is not in kBlanks; left in place, it would shield the blanks
    // before it from the trim.
    if (text.ends_with('\r')) text.remove_suffix(1);
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == text.npos || text[first] == '#') continue;
    // For "  bob:x " the first kept index is 2 and the last 6, so 6 - 2 + 1 = 5 characters remain:
    // "bob:x".
    text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
    lines.push_back({number, text});
  }
  return lines;
}

// Whether a line that begins with `name` reads back as that name: the
// readers trim blanks around a line and skip one that begins with '#'.
bool readsBack(std::string_view what, std::string_view name, Problems& problems) {
  if (hasOuterBlank(name)) {
    problems.add(std::string(what) + " '" + printable(name) + "' begins or ends with a blank");
    return false;
  }
  if (name.starts_with('#')) {
    problems.add(std::string(what) + " '" + printable(name) +
                 "' begins with '#': its line would be read as a comment");
    return false;
  }
  return true;
}

}  // namespace

std::string printable(std::string_view name) {
  std::string shown;
  for (char c : name) {
    if (isControlByte(c)) {
      // Room for the backslash, the x, two hex digits and the closing NUL. The cast below keeps a
      // negative char from being widened to more than two digits.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

void Problems::add(const std::string& file, std::size_t line, const std::string& text) {
  auto known = std::find(files_.begin(), files_.end(), file);
  std::size_t rank = static_cast<std::size_t>(known - files_.begin());
  if (known == files_.end()) files_.push_back(file);
  std::string where = file;
  if (line > 0) where.append(":").append(std::to_string(line));
  list_.push_back({rank, line, where.append(": ").append(text)});
}

void Problems::add(const std::string& text) {
  // This rank is one past the last file known so far: with two files named it is 2, which sorts
  // after the problems of both.
  list_.push_back({files_.size(), 0, text});
}

std::string Problems::text() {
  // Sorts the stored list in place, which is why this is not const. The stable sort keeps several
  // problems of one line in the order they were found.
  std::stable_sort(list_.begin(), list_.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.fileRank, a.line) < std::tie(b.fileRank, b.line);
  });
  std::string all;
  for (const Entry& entry : list_) all += entry.text + "\n";
  return all;
}

std::vector<FileUser> readHtpasswd(const std::string& path, std::string_view content,
                                   Problems& problems) {
  std::vector<FileUser> users;
  // The keys are views into content, not into the FileUser, so they stay valid when the user is
  // moved into the result.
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
    // Further colons stay in the full name: "bob:h:B: C" gives hash "h" and full name "B: C".
    // "bob:h:" gives an empty full name rather than none, a difference that writeUsers acts on.
    if (second != rest.npos) user.fullName = std::string(rest.substr(second + 1));

    // Cleared by a bad name only. A bad hash or full name is reported too, but the user stays in
    // the result, so that checkImport does not also report him as a missing group member.
    bool usable = true;
    if (name.empty()) {
      problems.add(path, line.number, "no user name before the colon");
      usable = false;
    } else if (!isUsableColonFreeName(name)) {
      problems.add(path, line.number,
                   "user name '" + printable(name) + "' contains a control character");
      usable = false;
    } else if (!fitsSignIn(name)) {
      problems.add(path, line.number,
                   "user name of " + std::to_string(name.size()) + " bytes: at most " +
                       std::to_string(kLongestUserName) + " can sign in");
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
    // emplace leaves an existing entry alone, so the message names the line where the user first
    // stood; that first line is kept and the later one dropped.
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

std::map<std::string, FileGroup> readHtgroup(const std::string& path, std::string_view content,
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
    if (!isUsableGroupName(name)) {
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
    // A group named again keeps its entry and the line number of its first mention; the members
    // below are added to it. A group without members still gets an entry.
    FileGroup& group = groups.try_emplace(name, FileGroup{name, {}, {}, line.number}).first->second;
    std::string_view rest = line.text.substr(colon + 1);
    for (;;) {
      std::size_t start = rest.find_first_not_of(kBlanks);
      if (start == rest.npos) break;
      rest.remove_prefix(start);
      std::size_t end = rest.find_first_of(kBlanks);
      std::string member(rest.substr(0, end));
      rest.remove_prefix(end == rest.npos ? rest.size() : end);
      // The set tells whether the member is new to the group, so memberLines holds him once, with
      // the line that first named him, and checkImport can report him once for that group.
      if (group.members.insert(member).second) group.memberLines.emplace_back(member, line.number);
    }
  }
  return groups;
}

std::optional<std::string> htpasswdLine(std::string_view name, std::string_view hash,
                                        std::string_view fullName, Problems& problems) {
  if (!isUsableColonFreeName(name)) {
    problems.add("user '" + printable(name) + "' has a colon or a control character in the name");
    return std::nullopt;
  }
  if (!fitsSignIn(name)) {
    problems.add("user name of " + std::to_string(name.size()) + " bytes: at most " +
                 std::to_string(kLongestUserName) + " can sign in");
    return std::nullopt;
  }
  if (!readsBack("user", name, problems)) return std::nullopt;
  // A colon here would shift the fields: a stored "a:b" would read back as hash "a" and full name
  // "b". The full name may hold colons, since the reader takes the rest of the line.
  if (hash.find(':') != std::string_view::npos || hasControlByte(hash)) {
    problems.add("the stored password of '" + printable(name) +
                 "' has a colon or a control character");
    return std::nullopt;
  }
  if (hasControlByte(fullName)) {
    problems.add("the full name of '" + printable(name) + "' contains a control character");
    return std::nullopt;
  }
  std::string line = std::string(name) + ":" + std::string(hash);
  if (!fullName.empty()) line += ":" + std::string(fullName);
  line += '\n';
  return line;
}

std::optional<std::string> htgroupLine(std::string_view name,
                                       const std::vector<std::string>& members,
                                       Problems& problems) {
  // Unlike htpasswdLine, which stops at its first reason, this goes through the members too before
  // it gives up, so that one run shows them together.
  bool writable = true;
  if (!isUsableGroupName(name)) {
    problems.add("group '" + printable(name) + "' has a colon or a control character in the name");
    writable = false;
  } else if (!readsBack("group", name, problems)) {
    writable = false;
  }
  for (const std::string& member : members) {
    // Blanks separate members, so "ann lee" would read back as two members, and an empty name
    // would vanish from the line.
    if (member.empty() || member.find_first_of(kBlanks) != member.npos || hasControlByte(member)) {
      problems.add("member '" + printable(member) + "' of group '" + printable(name) +
                   "' has a blank or a control character in the name");
      writable = false;
    }
  }
  if (!writable) return std::nullopt;
  std::string line = std::string(name) + ":";
  for (const std::string& member : members) line += " " + member;
  line += '\n';
  return line;
}

}  // namespace vantry::setup
