// The names every program of the system shares, and the rules a name must
// follow to be stored.
#pragma once

#include <cstddef>
#include <string_view>

#include "client/ascii.h"

namespace vantry {

// The database that holds everything, and the section of the configuration
// file that says where it is.
inline constexpr std::string_view kDatabaseName = "quillon";

// The namespace of the management users.
inline constexpr std::string_view kSuperUser = "SuperUser";

// The name an area's access-control entry gives the public; no group has it.
inline constexpr std::string_view kPublicGroup = "** Public **";

// The privilege bits of perms.level: each opens one management module.
constexpr int PRIV_USER = 0x01;
constexpr int PRIV_AREA = 0x02;
constexpr int PRIV_GROUP = 0x04;
constexpr int PRIV_MEMBER = 0x08;
constexpr int PRIV_PRIV = 0x10;
constexpr int PRIV_NAMESPACE = 0x20;
// The six together: over SuperUser, a full administrator's level.
constexpr int kEveryPrivilege = 0x3f;

// A name of a user, group, area or namespace: not empty, and no control byte.
// Such a byte cannot be seen on the pages, ends a line of an exported file,
// and 0x01 separates the choices of a multiple-choice form field, which
// would split the name in two.
inline bool isUsableName(std::string_view name) {
  return !name.empty() && !hasControlByte(name);
}

// A name that ends at no colon: Basic credentials split user and password at
// the first one, an htpasswd line its fields and an htgroup line the group
// from its members.
inline bool isUsableColonFreeName(std::string_view name) {
  return isUsableName(name) && name.find(':') == std::string_view::npos;
}

// The longest user name that the gate can sign in: its Authorization header
// has at most 4096 bytes, "Basic " and the Base64 of name:password, which
// carries 3066 bytes; a name of 1024 bytes leaves 2041 for the password.
inline constexpr std::size_t kLongestUserName = 1024;
inline bool fitsSignIn(std::string_view name) {
  return name.size() <= kLongestUserName;
}

// A user name that Basic credentials can carry: a usable name without a
// colon, no longer than kLongestUserName. The pages, the import and the
// export hold new names to this one rule.
inline bool isUsableUserName(std::string_view name) {
  return isUsableColonFreeName(name) && fitsSignIn(name);
}

// A group name that an htgroup line can carry: a usable name without a
// colon. The pages, the import and the export hold new names to it; a group
// stored before keeps its name.
inline bool isUsableGroupName(std::string_view name) {
  return isUsableColonFreeName(name);
}

// Whether `name` begins or ends with a blank (space, tab, line end, form
// or vertical feed): such a name would look like another on the pages.
inline bool hasOuterBlank(std::string_view name) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
  };
  return !name.empty() && (blank(name.front()) || blank(name.back()));
}

}  // namespace vantry
