/*
 * Converts text to and from percent coding. urlDecode rewrites its argument in place and
 * urlDecoded runs it on a copy. urlEncode leaves blanks alone but codes "+" and "%", so decoding
 * its result gives back the original bytes.
 */
#include "web/codecs.h"

namespace vantry {
namespace {

// The value of one character of a percent code. Characters that are no hex
// digit are not refused: they give values outside 0..15 and the byte wraps.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

bool isUrlSafe(unsigned char c) {
  return c == ' ' || c == '*' || c == '-' || c == '.' || c == '/' || c == '@' || c == '_' ||
         (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string& urlDecode(std::string& text) {
  // Each step writes one byte and consumes one to three, so `out` never passes `in` and no unread
  // byte is overwritten.
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size(); ++in) {
    unsigned char c = static_cast<unsigned char>(text[in]);
    std::size_t following = text.size() - in - 1;
    if (c == '+') {
      text[out++] = ' ';
    } else if (c == '%' && following >= 2) {
      // "%G1" gives 16 * -16 + 1 = -255, which the mask turns into byte 1.
      int byte = 16 * hexValue(static_cast<unsigned char>(text[in + 1])) +
                 hexValue(static_cast<unsigned char>(text[in + 2]));
      text[out++] = static_cast<char>(static_cast<unsigned>(byte) & 0xFFu);
      in += 2;
    } else if (c == '%' && following == 1) {
      // A lone last digit counts as the high half: "%4" becomes 0x40, "@".
      int byte = 16 * hexValue(static_cast<unsigned char>(text[in + 1]));
      text[out++] = static_cast<char>(static_cast<unsigned>(byte) & 0xFFu);
      in += 1;
    } else {
      text[out++] = static_cast<char>(c);
    }
  }
  text.resize(out);
  return text;
}

std::string urlDecoded(std::string_view text) {
  std::string copy(text);
  return urlDecode(copy);
}

std::string urlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  // Taken as unsigned, so that c >> 4 stays within kHex for bytes above 0x7F.
  for (unsigned char c : text) {
    if (isUrlSafe(c)) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0F];
    }
  }
  return encoded;
}

}  // namespace vantry
