// The small text codings of the system.
#pragma once

#include <string>
#include <string_view>

namespace vantry {

// Decodes "+" and "%XX" in place and returns the decoded text.
std::string& urlDecode(std::string& text);
std::string urlDecoded(std::string_view text);
// Percent-encodes every byte but the blank, "*-./@_", digits and letters.
std::string urlEncode(std::string_view text);

}  // namespace vantry
