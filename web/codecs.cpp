#include "web/codecs.h"

#include <array>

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

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeBase64Values() {
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
  }
  return values;
}
constexpr std::array<int, 256> kBase64Values = makeBase64Values();

}  // namespace

std::string& urlDecode(std::string& text) {
  std::size_t out = 0;
  for (std::size_t in = 0; in < text.size(); ++in) {
    unsigned char c = static_cast<unsigned char>(text[in]);
    std::size_t following = text.size() - in - 1;
    if (c == '+') {
      text[out++] = ' ';
    } else if (c == '%' && following >= 2) {
      int byte = 16 * hexValue(static_cast<unsigned char>(text[in + 1])) +
                 hexValue(static_cast<unsigned char>(text[in + 2]));
      text[out++] = static_cast<char>(static_cast<unsigned>(byte) & 0xFFu);
      in += 2;
    } else if (c == '%' && following == 1) {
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

std::size_t base64Decode(std::string_view source, std::span<char> target, std::size_t limit) {
  if (limit > target.size()) limit = target.size();
  std::size_t pos = 0;
  while (pos < source.size() && (source[pos] == ' ' || source[pos] == '\t')) ++pos;

  std::size_t written = 0;
  unsigned bits = 0;
  int bitCount = 0;
  for (; pos < source.size() && written < limit; ++pos) {
    int value = kBase64Values[static_cast<unsigned char>(source[pos])];
    if (value < 0) break;
    bits = (bits << 6) | static_cast<unsigned>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      target[written++] = static_cast<char>((bits >> bitCount) & 0xFFu);
    }
  }
  return written;
}

std::string base64Encode(std::string_view data) {
  std::string encoded;
  encoded.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    unsigned group = static_cast<unsigned char>(data[i]) << 16;
    std::size_t n = data.size() - i;
    if (n > 1) group |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (n > 2) group |= static_cast<unsigned char>(data[i + 2]);
    encoded += kBase64Alphabet[(group >> 18) & 63];
    encoded += kBase64Alphabet[(group >> 12) & 63];
    encoded += n > 1 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    encoded += n > 2 ? kBase64Alphabet[group & 63] : '=';
  }
  return encoded;
}

}  // namespace vantry
