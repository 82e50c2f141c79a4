// Password hashes in the traditional DES crypt format: two salt characters
// followed by eleven hash characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantry {

// A hash of `password` with a fresh random salt; nullopt when crypt fails.
std::optional<std::string> hashPassword(std::string_view password);
// crypt of `password` with `setting` (a stored hash or a two-character salt).
std::optional<std::string> cryptWith(std::string_view password, std::string_view setting);
// Whether `password` hashes to `storedHash`; compares in constant time. A
// stored hash shorter than two characters never matches.
bool passwordMatches(std::string_view password, std::string_view storedHash);
// Two random characters of the crypt alphabet ./0-9A-Za-z.
std::string randomSalt();

}  // namespace vantry
