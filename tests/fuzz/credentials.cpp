// The credentials of a Basic Authorization header: decoded into the buffer
// the sign-in reads them into, then split into name and password. Decoding
// never writes past its limit; a split gives a non-empty name without a colon
// and a non-empty one-line password; what fits the buffer decodes back to
// exactly the bytes encoded.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "access/auth.h"
#include "web/codecs.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t kLimit = vantry::kCredentialsBufSize - 1;

std::string_view decode(std::string_view encoded,
                        std::array<char, vantry::kCredentialsBufSize>& buf) {
  std::size_t length = vantry::base64Decode(encoded, buf, kLimit);
  require(length <= kLimit);
  return std::string_view(buf.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::array<char, vantry::kCredentialsBufSize> buf{};

  // The input as the header's encoded part, as a sender may write it.
  std::optional<vantry::Credentials> credentials = vantry::splitCredentials(decode(input, buf));
  if (credentials) {
    require(!credentials->user.empty());
    require(credentials->user.find_first_of(std::string_view(":\0", 2)) == std::string::npos);
    require(!credentials->password.empty());
    require(credentials->password.find_first_of(std::string_view("\r\n\0", 3)) ==
            std::string::npos);
  }

  // The input as the decoded credentials: encoding and decoding gives them back.
  std::string encoded = vantry::base64Encode(input);
  std::string_view decoded = decode(encoded, buf);
  if (input.size() <= kLimit) {
    require(decoded == input);
  } else {
    require(decoded == input.substr(0, decoded.size()));
  }
  return 0;
}
