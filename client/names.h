// The rules a name must follow to be stored, shared by the management pages
// and the setup command.
#pragma once

#include <string_view>

namespace vantry {

// A user name that Basic credentials can carry: not empty, no colon (the
// separator of user and password) and no control byte (the separator of
// repeated form fields among them).
inline bool isUsableUserName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c == ':' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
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
