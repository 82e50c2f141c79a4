/*
 * Computes digests that can be compared only with those of the same KeyedHash object, since the
 * constructor draws a random key and the destructor wipes it.
 */
#include "gate/secrets.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "policy/secret.h"

namespace vantry::gate {

KeyedHash::KeyedHash() {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("no random bytes for the keyed hash");
  }
}

KeyedHash::~KeyedHash() {
  policy::wipe(key_.data(), key_.size());
}

Digest KeyedHash::operator()(std::initializer_list<std::string_view> parts) const {
  std::size_t total = 0;
  for (std::string_view part : parts) total += 8 + part.size();
  policy::WipedBuffer input(total);
  std::span<char> bytes = input.span();
  std::size_t at = 0;
  for (std::string_view part : parts) {
    std::uint64_t size = part.size();
    // The length goes in as eight bytes, lowest first, ahead of its part: {"ab", "c"} and {"a",
    // "bc"} would otherwise both be hashed as "abc".
    for (int i = 0; i < 8; ++i) bytes[at++] = static_cast<char>(size >> (8 * i));
    std::copy(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at += part.size();
  }
  Digest digest{};
  unsigned int digestSize = 0;
  if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
            reinterpret_cast<const unsigned char*>(bytes.data()), total, digest.data(),
            &digestSize) ||
      digestSize != digest.size()) {
    // Throwing here keeps the zeroed digest from passing for a result.
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return digest;
}

}  // namespace vantry::gate
