// The small text codings of the system.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vantry {

// Decodes "+" and "%XX" in place and returns the decoded text.
std::string& urlDecode(std::string& text);
std::string urlDecoded(std::string_view text);
// Percent-encodes every byte but the blank, "*-./@_", digits and letters.
std::string urlEncode(std::string_view text);
// Decodes Base64 into `target`, stopping at the first byte outside the
// alphabet or when `limit` bytes are written. Returns the count written.
std::size_t base64Decode(std::string_view source, std::span<char> target, std::size_t limit);
std::string base64Encode(std::string_view data);

}  // namespace vantry
