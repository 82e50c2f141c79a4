// The keyed hashes that let the gate remember facts about credentials
// without keeping them.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

namespace vantry::gate {

using Digest = std::array<unsigned char, 32>;

// HMAC-SHA256 under a key made at random when the object is made, over
// `parts`, each with its length, so that no two lists of parts give the same
// input.
class KeyedHash {
 public:
  KeyedHash();
  ~KeyedHash();
  KeyedHash(const KeyedHash&) = delete;
  KeyedHash& operator=(const KeyedHash&) = delete;

  Digest operator()(std::initializer_list<std::string_view> parts) const;

 private:
  std::array<unsigned char, 32> key_;
};

}  // namespace vantry::gate
