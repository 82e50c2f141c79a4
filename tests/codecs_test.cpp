#include "web/codecs.h"

#include <gtest/gtest.h>

#include "client/query_text.h"

namespace vantry {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(UrlDecode, DecodesPlusAndPercentCodes) {
  const Case cases[] = {
      {"A%42+C", "AB C"},
      {"a%2fb%2Fc", "a/b/c"},
      {"%4", "@"},       // one digit at the end: 16 * 4
      {"abc%", "abc%"},  // a lone percent at the end stays
      {"%zz", "S"},      // no hex digits: (16 * 25 + 25) mod 256
      {"%GG", "\xF0"},   // (16 * -16 - 16) mod 256
      {"%E9t%E9", "\xE9t\xE9"},
      {"", ""},
      {"no codes", "no codes"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlDecoded(c.input), c.expected) << c.input;
}

TEST(UrlEncode, KeepsSafeBytesAndTheBlank) {
  const Case cases[] = {
      {"a b&c", "a b%26c"},
      {"\xE9", "%E9"},
      {"Super_User-1.x/@*", "Super_User-1.x/@*"},
      {"O'Brien+%", "O%27Brien%2B%25"},
      {std::string("\x01\x7F", 2), "%01%7F"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlEncode(c.input), c.expected) << c.input;
}

TEST(UrlEncode, DecodingGivesBackTheText) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string encoded = urlEncode(all);
  // The blank stays a blank, which a browser sends as %20 or +.
  for (char& c : encoded) {
    if (c == ' ') c = '+';
  }
  EXPECT_EQ(urlDecoded(encoded), all);
}

TEST(EscapeQueryText, PutsABackslashBeforeEachSpecialByte) {
  const Case cases[] = {
      {"O'Brien [x]", "O\\'Brien \\[x\\]"}, {"a\\b", "a\\\\b"}, {"^$", "\\^\\$"},
      {"plain text", "plain text"},         {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeQueryText(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vantry
