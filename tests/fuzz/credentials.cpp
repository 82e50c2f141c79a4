// The credentials of a Basic Authorization header, as the sign-in and the
// gate read them. Decoding never writes past its limit; the sign-in gives a
// non-empty name without a colon and a non-empty one-line password; the gate
// gives a name without a colon or a control byte; what fits the buffer
// decodes back to exactly the bytes encoded.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "client/ascii.h"
#include "policy/basic_credentials.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

constexpr std::size_t kLimit = vantry::policy::kSignInCredentialsMax;

std::string_view decode(std::string_view encoded, std::array<char, kLimit + 1>& buf) {
  std::size_t length = vantry::policy::base64Decode(encoded, std::span(buf.data(), kLimit));
  require(length <= kLimit);
  return std::string_view(buf.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::array<char, kLimit + 1> buf{};

  // The input as the header's encoded part, as a sender may write it.
  std::string header = "Basic " + std::string(input);
  vantry::policy::SignInCredentials signIn = vantry::policy::readSignInCredentials(header);
  if (const auto& credentials = signIn.credentials) {
    require(!credentials->user.empty());
    require(credentials->user.find_first_of(std::string_view(":\0", 2)) == std::string::npos);
    std::string_view password = credentials->password.view();
    require(!password.empty());
    require(password.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }
  if (auto gate = vantry::policy::parseBasicAuthorization(header)) {
    require(gate->user.find(':') == std::string::npos);
    require(!vantry::hasControlByte(gate->user));
  }

  // The input as the decoded credentials: encoding and decoding gives them back.
  std::string encoded = vantry::policy::base64Encode(input);
  std::string_view decoded = decode(encoded, buf);
  if (input.size() <= kLimit) {
    require(decoded == input);
  } else {
    require(decoded == input.substr(0, decoded.size()));
  }
  return 0;
}
