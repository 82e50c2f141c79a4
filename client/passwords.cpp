#include "client/passwords.h"

#include <crypt.h>
#include <string.h>

#include <array>
#include <memory>

namespace vantry {
namespace {

struct SchemeRow {
  PasswordScheme scheme;
  std::string_view name;
  const char* prefix;  // what crypt_gensalt takes, and what the hashes begin with
};

constexpr SchemeRow kSchemes[] = {
    {PasswordScheme::Des, "des", ""},
    {PasswordScheme::Sha512, "sha512", "$6$"},
    {PasswordScheme::Yescrypt, "yescrypt", "$y$"},
    {PasswordScheme::Bcrypt, "bcrypt", "$2b$"},
};

constexpr std::string_view kCryptAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kDesHashSize = 13;

const SchemeRow& rowOf(PasswordScheme scheme) {
  for (const SchemeRow& row : kSchemes) {
    if (row.scheme == scheme) return row;
  }
  return kSchemes[0];
}

bool isDesHash(std::string_view hash) {
  return hash.size() == kDesHashSize && hash.find_first_not_of(kCryptAlphabet) == hash.npos;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned difference = a.size() == b.size() ? 0 : 1;
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

}  // namespace

std::optional<PasswordScheme> passwordSchemeNamed(std::string_view name) {
  for (const SchemeRow& row : kSchemes) {
    if (row.name == name) return row.scheme;
  }
  return std::nullopt;
}

std::optional<PasswordScheme> schemeOfHash(std::string_view storedHash) {
  if (isDesHash(storedHash)) return PasswordScheme::Des;
  for (const SchemeRow& row : kSchemes) {
    if (*row.prefix && storedHash.starts_with(row.prefix)) return row.scheme;
  }
  return std::nullopt;
}

// crypt_r keeps nothing between calls, so threads may check passwords at
// the same time. The copy of the password and crypt's work area are wiped
// before they are freed: a long-running process must not leave passwords
// behind in freed memory.
std::optional<std::string> cryptWith(std::string_view password, std::string_view setting) {
  auto data = std::make_unique<crypt_data>();
  std::string key(password);
  std::string salt(setting);
  const char* hash = crypt_r(key.c_str(), salt.c_str(), data.get());
  std::optional<std::string> result;
  if (hash && hash[0] != '*') result = std::string(hash);
  explicit_bzero(key.data(), key.size());
  explicit_bzero(data.get(), sizeof(crypt_data));
  return result;
}

std::optional<std::string> hashPassword(std::string_view password, PasswordScheme scheme) {
  std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
  // A count of 0 asks for the library's recommended cost; no random bytes of
  // our own make it read them from the system's random source.
  const char* made = crypt_gensalt_rn(rowOf(scheme).prefix, 0, nullptr, 0, setting.data(),
                                      static_cast<int>(setting.size()));
  if (!made || made[0] == '*') return std::nullopt;
  return cryptWith(password, made);
}

PasswordCheck verifyPassword(std::string_view password, std::string_view storedHash) {
  if (storedHash.size() < 2) return PasswordCheck::Unverifiable;
  std::optional<std::string> computed = cryptWith(password, storedHash);
  if (!computed) return PasswordCheck::Unverifiable;
  return constantTimeEquals(*computed, storedHash) ? PasswordCheck::Matches
                                                   : PasswordCheck::Differs;
}

}  // namespace vantry
