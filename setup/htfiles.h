// The two file formats that the web servers read their users and groups
// from: htpasswd ("name:hash[:full name]") and htgroup ("group: member
// member ..."). Reading them into users and groups with every problem
// found, and writing a user's or a group's line; no file or database is
// touched here.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantry::setup {

// A name as it may be shown on a terminal: control bytes written as \xNN.
std::string printable(std::string_view name);

// Every problem found, listed by file (in the order the files were first
// named) and line.
class Problems {
 public:
  explicit Problems(std::vector<std::string> files = {}) : files_(std::move(files)) {}
  void add(const std::string& file, std::size_t line, const std::string& text);
  void add(const std::string& text);
  std::size_t count() const { return list_.size(); }
  // One problem a line, sorted by file and line.
  std::string text();

 private:
  struct Entry {
    std::size_t fileRank;
    std::size_t line;
    std::string text;
  };
  std::vector<std::string> files_;
  std::vector<Entry> list_;
};

struct FileUser {
  std::string name;
  std::string hash;
  std::optional<std::string> fullName;  // the third field, when the line has one
  std::size_t line;
};

// The users of an htpasswd file's `content`, `path` naming it in problems.
// A line is user:hash[:full name], the full name the rest of the line.
std::vector<FileUser> readHtpasswd(const std::string& path, std::string_view content,
                                   Problems& problems);

struct FileGroup {
  std::string name;
  std::set<std::string> members;
  std::vector<std::pair<std::string, std::size_t>> memberLines;  // each member with its line
  std::size_t line;
};

// The groups of an htgroup file's `content`, by name. A line is
// group: member member ...; a group named on several lines has the members
// of all of them, as the web servers read it.
std::map<std::string, FileGroup> readHtgroup(const std::string& path, std::string_view content,
                                             Problems& problems);

// A user's htpasswd line, "name:hash[:full name]" and a line end (no third
// field for an empty full name); nullopt, with the reason in `problems`,
// when a field would break the line.
std::optional<std::string> htpasswdLine(std::string_view name, std::string_view hash,
                                        std::string_view fullName, Problems& problems);

// A group's htgroup line, "group: member member ..." and a line end;
// nullopt, with every reason in `problems`, when a name would break it.
std::optional<std::string> htgroupLine(std::string_view name,
                                       const std::vector<std::string>& members, Problems& problems);

}  // namespace vantry::setup
