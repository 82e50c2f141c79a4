/*
 * Turns Authorization headers into a user name and password, and encodes and decodes the Base64
 * they travel in. Both readers split off the scheme word, decode into a temporary buffer and split
 * the text at a colon. The strict reader validates the Base64 before decoding, while the sign-in
 * reader decodes as far as it can and then applies its own rules. The helpers pass views into the
 * header or the buffer, so the results are copied out before the buffer goes away.
 */
#include "policy/basic_credentials.h"

#include <array>

#include "client/ascii.h"

namespace vantry::policy {
namespace {

// A character's position is its six-bit value: 'A' is 0 and '/' is 63. Encoding indexes this text
// directly, decoding uses the reverse table built from it.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeBase64Values() {
  std::array<int, 256> values{};
  // -1 marks bytes outside the alphabet, since 0 is the value of 'A'.
  values.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i) {
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);
  }
  return values;
}
constexpr std::array<int, 256> kBase64Values = makeBase64Values();

bool inBase64Alphabet(char c) {
  // Without the cast, a byte above 127 would give a negative index where char is signed.
  return kBase64Values[static_cast<unsigned char>(c)] >= 0;
}

// A whole Base64 text: groups of four bytes of the alphabet, the last of
// which may end in one or two '=' of padding.
bool isWholeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // The double padding is tested first because such a text also ends with a single '='. Further
  // '=' signs fail the loop: "A===" leaves "A=".
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  text.remove_suffix(padding);
  for (char c : text) {
    if (!inBase64Alphabet(c)) return false;
  }
  return true;
}

struct AuthorizationParts {
  std::string_view scheme;
  std::string_view encoded;  // all that follows the first blank
};

std::optional<AuthorizationParts> splitAuthorization(std::string_view header) {
  // With two blanks after the scheme, the encoded part starts with a blank, which each reader
  // skips in its own way.
  std::size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  return AuthorizationParts{header.substr(0, blank), header.substr(blank + 1)};
}

struct UserAndPassword {
  std::string_view user;
  std::string_view password;
};

// The decoded credentials split at their first colon.
std::optional<UserAndPassword> splitAtColon(std::string_view decoded) {
  // A password may contain colons: "a:b:c" gives user "a" and password "b:c".
  std::size_t colon = decoded.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return UserAndPassword{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

std::string_view trimmedOfBlanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  // Text of blanks alone becomes empty, which isWholeBase64 then refuses.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The sign-in's rules on the decoded text: it ends at a NUL byte, colons
// before the user name are skipped, line ends before the password are
// skipped and the first one after it ends it. Both parts come out non-empty,
// or nullopt.
std::optional<UserAndPassword> signInParts(std::string_view decoded) {
  decoded = decoded.substr(0, decoded.find('\0'));
  std::size_t userStart = decoded.find_first_not_of(':');
  if (userStart == std::string_view::npos) return std::nullopt;
  // The text now starts with a byte other than a colon, so the user name cannot be empty.
  std::optional<UserAndPassword> parts = splitAtColon(decoded.substr(userStart));
  if (!parts) return std::nullopt;
  std::string_view password = parts->password;
  std::size_t passwordStart = password.find_first_not_of("\r\n");
  if (passwordStart == std::string_view::npos) return std::nullopt;
  password.remove_prefix(passwordStart);
  // Password text "\r\npw\nx" comes out as "pw"; without a later line end, the rest is kept whole.
  parts->password = password.substr(0, password.find_first_of("\r\n"));
  return parts;
}

}  // namespace

std::size_t base64Decode(std::string_view source, std::span<char> target) {
  std::size_t pos = 0;
  while (pos < source.size() && (source[pos] == ' ' || source[pos] == '\t')) ++pos;

  std::size_t written = 0;
  unsigned bits = 0;
  int bitCount = 0;
  for (; pos < source.size() && written < target.size(); ++pos) {
    int value = kBase64Values[static_cast<unsigned char>(source[pos])];
    if (value < 0) break;
    // For "QUI=", 'Q' and 'U' give 12 bits: the upper 8 are 'A' and 4 stay. 'I' makes 10, giving
    // 'B', and '=' ends the loop. Older bits may shift out of the top, as at most the low 12 are
    // needed.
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
    // One or two bytes left make a padded last group: "A" alone becomes "QQ==".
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

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header) {
  if (header.size() > kMaxAuthorizationSize) return std::nullopt;
  std::optional<AuthorizationParts> parts = splitAuthorization(header);
  if (!parts || !equalsIgnoringCase(parts->scheme, "Basic")) return std::nullopt;
  std::string_view encoded = trimmedOfBlanks(parts->encoded);
  if (!isWholeBase64(encoded)) return std::nullopt;

  // Room for three bytes per group of four. Padding makes the decoded text shorter, so only the
  // count returned by base64Decode is used.
  WipedBuffer decoded(encoded.size() / 4 * 3);
  std::optional<UserAndPassword> credentials =
      splitAtColon(decoded.first(base64Decode(encoded, decoded.span())));
  if (!credentials || hasControlByte(credentials->user)) return std::nullopt;
  return BasicCredentials{std::string(credentials->user), Secret(credentials->password)};
}

SignInCredentials readSignInCredentials(std::string_view header) {
  std::optional<AuthorizationParts> parts = splitAuthorization(header);
  if (!parts) return {std::nullopt, SignInRefusal::NoBlank};

  // The buffer size is itself the limit: decoding stops when it is full, and the rest of the
  // header is not read.
  WipedBuffer decoded(kSignInCredentialsMax);
  std::optional<UserAndPassword> credentials =
      signInParts(decoded.first(base64Decode(parts->encoded, decoded.span())));
  if (!credentials) return {std::nullopt, SignInRefusal::MissingUserOrPassword};
  return {BasicCredentials{std::string(credentials->user), Secret(credentials->password)},
          SignInRefusal::MissingUserOrPassword};
}

}  // namespace vantry::policy
