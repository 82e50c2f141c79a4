// Password hashes in the crypt formats: the traditional DES format (two salt
// characters followed by eleven hash characters, of which only the first
// eight password characters count) and the strong ones that begin with their
// prefix, $6$, $y$ or $2b$.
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

// A hash of `password` in `scheme` with a fresh salt from the system's random
// source and the library's recommended cost; nullopt when crypt fails.
std::optional<std::string> hashPassword(std::string_view password, PasswordScheme scheme);
// crypt of `password` with `setting` (a stored hash or a salt setting).
std::optional<std::string> cryptWith(std::string_view password, std::string_view setting);

// The sign-in reads at most this many bytes of the decoded credentials
// "name:password"; a longer password of a management user could never sign
// in.
inline constexpr std::size_t kSignInCredentialsMax = 99;
inline bool signInCanCarry(std::string_view name, std::string_view password) {
  return name.size() + 1 + password.size() <= kSignInCredentialsMax;
}
// Why a password is refused when signInCanCarry is false.
inline constexpr std::string_view kSignInLimitMessage =
    "Password too long: user name, colon and password together may have at most 99 bytes!";

enum class PasswordCheck {
  Matches,
  Differs,
  Unverifiable,  // the stored text is no hash that crypt can check a password against
};

// Checks `password` against `storedHash` in any format crypt knows; compares
// in constant time. A stored hash shorter than two characters is unverifiable.
PasswordCheck verifyPassword(std::string_view password, std::string_view storedHash);
inline bool passwordMatches(std::string_view password, std::string_view storedHash) {
  return verifyPassword(password, storedHash) == PasswordCheck::Matches;
}

}  // namespace vantry
