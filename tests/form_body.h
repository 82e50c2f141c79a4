// Form bodies as a browser sends them, and text literals for test queries.
#pragma once

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "client/query_text.h"

namespace vantry::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded, every byte but letters and digits
// percent-encoded.
inline std::string formBody(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + '=';
    for (unsigned char c : value) {
      if (std::isalnum(c)) {
        body += static_cast<char>(c);
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        body += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
  }
  return body;
}

// A text literal of the query dialect. (Appended: GCC 12 at -O3 warns,
// wrongly, about a short literal + std::string.)
inline std::string literal(const std::string& text) {
  std::string quoted(1, '\'');
  quoted.append(escapeQueryText(text)).push_back('\'');
  return quoted;
}

}  // namespace vantry::testing
