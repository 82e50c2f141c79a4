// A text that is wiped from memory when it goes: a password on its way to
// the check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry::policy {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text);
  ~Secret();
  // A move hands over the storage: the text is never copied.
  Secret(Secret&& other) noexcept = default;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// Overwrites `size` bytes at `data` in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace vantry::policy
