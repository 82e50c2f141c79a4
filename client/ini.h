// A minimal INI reader: [section] headers, key = value lines, ";" or "#"
// comments, blanks around names and values ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantry {

enum class IniLookup { Found, NoFile, NoItem };

struct IniValue {
  IniLookup status;
  std::string value;
  int error = 0;  // NoFile: the errno of the failed open or read
};

IniValue readIniValue(const std::string& path, std::string_view section, std::string_view key);
IniValue findIniValue(std::string_view text, std::string_view section, std::string_view key);

}  // namespace vantry
