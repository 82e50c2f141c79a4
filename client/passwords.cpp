#include "client/passwords.h"

#include <crypt.h>
#include <sys/random.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace vantry {
namespace {

constexpr std::string_view kSaltAlphabet =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool constantTimeEquals(std::string_view a, std::string_view b) {
  unsigned difference = a.size() == b.size() ? 0 : 1;
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

}  // namespace

std::string randomSalt() {
  std::array<unsigned char, 2> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) throw std::runtime_error("No random bytes for a password salt");
    got += static_cast<std::size_t>(n);
  }
  return {kSaltAlphabet[bytes[0] & 63], kSaltAlphabet[bytes[1] & 63]};
}

std::optional<std::string> cryptWith(std::string_view password, std::string_view setting) {
  auto data = std::make_unique<crypt_data>();
  std::string key(password);
  std::string salt(setting);
  const char* hash = crypt_r(key.c_str(), salt.c_str(), data.get());
  if (!hash || hash[0] == '*') return std::nullopt;
  return std::string(hash);
}

std::optional<std::string> hashPassword(std::string_view password) {
  return cryptWith(password, randomSalt());
}

bool passwordMatches(std::string_view password, std::string_view storedHash) {
  if (storedHash.size() < 2) return false;
  std::optional<std::string> computed = cryptWith(password, storedHash);
  return computed && constantTimeEquals(*computed, storedHash);
}

}  // namespace vantry
