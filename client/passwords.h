// Password hashes. New ones are made in the crypt formats: the traditional
// DES format (two salt characters followed by eleven hash characters, of
// which only the first eight password characters count) and the strong ones
// that begin with their prefix, $6$, $y$ or $2b$. Stored ones are checked in
// those and in the formats that htpasswd files carry: Apache's MD5 ($apr1$),
// unsalted SHA-1 ({SHA}), MD5 crypt ($1$), SHA-256 crypt ($5$) and bcrypt as
// $2y$ or $2a$.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantry {

enum class PasswordScheme { Des, Sha512, Yescrypt, Bcrypt };

// The scheme called `name` in the configuration (des, sha512, yescrypt,
// bcrypt); nullopt for any other text.
std::optional<PasswordScheme> passwordSchemeNamed(std::string_view name);
// The names passwordSchemeNamed accepts, for messages.
inline constexpr std::string_view kPasswordSchemeNames = "des, sha512, yescrypt or bcrypt";

// The scheme a stored hash was made with; nullopt for a format that none of
// them makes (which crypt may still verify, or may not).
std::optional<PasswordScheme> schemeOfHash(std::string_view storedHash);

// The longest password crypt hashes, in bytes; hashPassword fails for a
// longer one.
inline constexpr std::size_t kMaxHashablePassword = 511;

// A hash of `password` in `scheme` with a fresh salt from the system's random
// source and the library's recommended cost; nullopt when crypt fails.
std::optional<std::string> hashPassword(std::string_view password, PasswordScheme scheme);
// crypt of `password` with `setting` (a stored hash or a salt setting).
std::optional<std::string> cryptWith(std::string_view password, std::string_view setting);
// The MD5-based crypt of `password` with `setting` ($apr1$ or $1$, then the
// salt), computed here: crypt knows only $1$.
std::optional<std::string> md5CryptWith(std::string_view password, std::string_view setting);

// Whether `stored` has the form of a hash in a format that verifyPassword
// checks. Plain text, empty and locked values ("!", "*...") are not hashes.
// Cheap: it never computes a hash of the common formats.
bool isVerifiableHash(std::string_view stored);

enum class PasswordCheck {
  Matches,
  Differs,
  Unverifiable,  // the stored text is no hash that can be checked (isVerifiableHash)
};

// Checks `password` against `storedHash` in any of the formats above, and any
// other that the system's crypt knows; compares in constant time. Safe to
// call from several threads at once.
PasswordCheck verifyPassword(std::string_view password, std::string_view storedHash);
inline bool passwordMatches(std::string_view password, std::string_view storedHash) {
  return verifyPassword(password, storedHash) == PasswordCheck::Matches;
}

}  // namespace vantry
