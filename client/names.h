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

// The name an area's access-control entry gives the public; no group has it.
inline constexpr std::string_view kPublicGroup = "** Public **";

}  // namespace vantry
