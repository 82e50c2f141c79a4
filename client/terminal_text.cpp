/*
 * Decodes text one UTF-8 sequence at a time and escapes what a terminal could act on. terminalSafe
 * does the work; shown adds quotes according to its `plain` result, and shownSentence ignores that
 * result.
 */
#include "client/terminal_text.h"

namespace vantry {

// `at` must be below text.size(). For e2 82 ac the lead gives length 3 and the bits 2; the next
// bytes extend that to 0x82, then 0x20ac.
Utf8Sequence utf8Sequence(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead};
  std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                       : lead >= 0xe0 && lead <= 0xef ? 3
                       : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                      : 0;
  if (length == 0 || at + length > text.size()) return {0, 0};
  unsigned long code = lead & (0x7fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return {0, 0};
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  static constexpr unsigned long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (e0 9f bf gives 0x7ff, below 0x800) and surrogates.
  bool valid = code >= kSmallest[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
  return valid ? Utf8Sequence{length, code} : Utf8Sequence{0, 0};
}

void appendHexByte(std::string& text, std::string_view prefix, unsigned char byte) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  text += prefix;
  text += kHex[byte >> 4];
  text += kHex[byte & 0x0f];
}

std::string terminalSafe(std::string_view value, bool& plain) {
  std::string text;
  // An empty value is not plain, so that shown prints "" instead of nothing.
  plain = !value.empty();
  for (std::size_t i = 0; i < value.size();) {
    Utf8Sequence sequence = utf8Sequence(value, i);
    bool shows = sequence.length > 0 &&
                 (sequence.code >= 0xa0 || (sequence.code >= 0x20 && sequence.code < 0x7f));
    if (!shows) {
      // Escapes one byte and resumes at the next: c2 85, a control character, becomes \xc2\x85.
      appendHexByte(text, "\\x", static_cast<unsigned char>(value[i++]));
      plain = false;
      continue;
    }
    char c = value[i];
    if (c == ' ' || c == '"' || c == '\\' || c == ',') plain = false;
    if (c == '"' || c == '\\') text += '\\';
    text.append(value.substr(i, sequence.length));
    i += sequence.length;
  }
  return text;
}

std::string shown(std::string_view value) {
  bool plain = true;
  std::string text = terminalSafe(value, plain);
  return plain ? text : "\"" + text + "\"";
}

std::string shownSentence(std::string_view value) {
  bool plain = true;
  return terminalSafe(value, plain);
}

}  // namespace vantry
