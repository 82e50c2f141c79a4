#include "policy/secret.h"

#include <string.h>

#include <algorithm>

namespace vantry::policy {
namespace {

// Kept on the heap whatever its length, so that a move takes the pointer
// and leaves no copy in a short-string buffer.
constexpr std::size_t kSecretCapacity = 64;

}  // namespace

void wipe(void* data, std::size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

Secret::Secret(std::string_view text) {
  text_.reserve(std::max(text.size(), kSecretCapacity));
  text_.assign(text);
}

Secret::~Secret() {
  wipe(text_.data(), text_.size());
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe(text_.data(), text_.size());
    text_ = std::move(other.text_);
  }
  return *this;
}

}  // namespace vantry::policy
