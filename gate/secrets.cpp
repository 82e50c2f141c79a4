#include "gate/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "gate/text.h"

namespace vantry::gate {
namespace {

// Longer headers are refused before any decoding.
constexpr std::size_t kMaxAuthorizationSize = 4096;

bool hasControlCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Wipes a decoding buffer whatever way the parse ends.
struct WipedBuffer {
  std::vector<unsigned char> bytes;
  explicit WipedBuffer(std::size_t size) : bytes(size) {}
  ~WipedBuffer() { wipe(bytes.data(), bytes.size()); }
};

}  // namespace

void wipe(void* data, std::size_t size) {
  if (size > 0) OPENSSL_cleanse(data, size);
}

// Kept on the heap whatever its length, so that a move takes the pointer
// and leaves no copy in a short-string buffer.
constexpr std::size_t kSecretCapacity = 64;

Secret::Secret(std::string_view text) {
  text_.reserve(std::max(text.size(), kSecretCapacity));
  text_.assign(text);
}

Secret::~Secret() {
  wipe(text_.data(), text_.size());
}

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header) {
  if (header.size() > kMaxAuthorizationSize) return std::nullopt;
  std::size_t blank = header.find(' ');
  if (blank == std::string_view::npos || !equalsIgnoringCase(header.substr(0, blank), "Basic")) {
    return std::nullopt;
  }
  std::string_view encoded = header.substr(blank);
  std::size_t first = encoded.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  encoded = encoded.substr(first, encoded.find_last_not_of(' ') - first + 1);
  if (encoded.size() % 4 != 0) return std::nullopt;

  WipedBuffer decoded(encoded.size() / 4 * 3 + 1);
  int length =
      EVP_DecodeBlock(decoded.bytes.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
  if (length < 0) return std::nullopt;
  // The decoder counts the bytes that the padding stands for.
  std::size_t padding = encoded.ends_with("==") ? 2 : encoded.ends_with('=') ? 1 : 0;
  std::string_view text(reinterpret_cast<const char*>(decoded.bytes.data()),
                        static_cast<std::size_t>(length) - padding);
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view user = text.substr(0, colon);
  if (hasControlCharacter(user)) return std::nullopt;
  return BasicCredentials{std::string(user), Secret(text.substr(colon + 1))};
}

KeyedHash::KeyedHash() {
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("no random bytes for the keyed hash");
  }
}

KeyedHash::~KeyedHash() {
  wipe(key_.data(), key_.size());
}

Digest KeyedHash::operator()(std::initializer_list<std::string_view> parts) const {
  std::size_t total = 0;
  for (std::string_view part : parts) total += 8 + part.size();
  WipedBuffer input(total);
  std::size_t at = 0;
  for (std::string_view part : parts) {
    std::uint64_t size = part.size();
    for (int i = 0; i < 8; ++i) input.bytes[at++] = static_cast<unsigned char>(size >> (8 * i));
    std::copy(part.begin(), part.end(), input.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    at += part.size();
  }
  Digest digest{};
  unsigned int digestSize = 0;
  if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), input.bytes.data(), total,
            digest.data(), &digestSize) ||
      digestSize != digest.size()) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return digest;
}

}  // namespace vantry::gate
