// The rules a name must follow to be stored, shared by the management pages
// and the setup command.
#pragma once

#include <string_view>

namespace vantry {

inline bool isControlByte(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// A name of a user, group, area or namespace: not empty, and no control byte.
// Such a byte cannot be seen on the pages, ends a line of an exported file,
// and 0x01 separates the choices of a multiple-choice form field, which
// would split the name in two.
inline bool isUsableName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (isControlByte(c)) return false;
  }
  return true;
}

// A user name that Basic credentials can carry: a usable name without a
// colon, the separator of user and password.
inline bool isUsableUserName(std::string_view name) {
  return isUsableName(name) && name.find(':') == std::string_view::npos;
}

// Whether `name` begins or ends with a blank (space, tab, line end, form
// or vertical feed): such a name would look like another on the pages.
inline bool hasOuterBlank(std::string_view name) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
  };
  return !name.empty() && (blank(name.front()) || blank(name.back()));
}

// The name an area's access-control entry gives the public; no group has it.
inline constexpr std::string_view kPublicGroup = "** Public **";

}  // namespace vantry
