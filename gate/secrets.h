// Credentials of a request, and the keyed hashes that let the gate remember
// facts about them without keeping them.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantry::gate {

// A text that is wiped from memory when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text);
  ~Secret();
  // A move hands over the storage: the text is never copied.
  Secret(Secret&& other) noexcept = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Overwrites `size` bytes at `data` in a way the compiler keeps.
void wipe(void* data, std::size_t size);

struct BasicCredentials {
  std::string user;
  Secret password;
};

// The user and password of an "Authorization: Basic ..." header; nullopt when
// the header is no well-formed Basic header, or the user name holds a control
// character (it could not be passed on in a header).
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header);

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
