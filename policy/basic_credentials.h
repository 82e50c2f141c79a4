// HTTP Basic credentials: one reader of the Authorization header, for the
// gate and for the management sign-in.
//
// Both take the header apart in the same steps: the scheme word ends at the
// first blank, the text after it is Base64 (base64Decode), and the decoded
// text is the user name, a colon and the password (splitAtColon).
//
// parseBasicAuthorization is the reader in its strict form, the gate's: at
// most 4 KiB of header, the scheme "Basic" (in any case), blanks around the
// encoded text, a whole Base64 text, and no control byte in the user name,
// which the gate passes on in a header. The user name may be empty; the
// password is all that follows the colon.
//
// readSignInCredentials is the management sign-in's form, a thin layer over
// the same steps that keeps the sign-in's own rules where they differ: the
// scheme word is not examined; the Base64 text is read up to its first byte
// outside the alphabet, into at most kSignInCredentialsMax bytes, which end
// at a NUL byte; colons before the user name are skipped; line ends before
// the password are skipped and the first one after it ends it; an empty user
// name or password is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "policy/secret.h"

namespace vantry::policy {

// Decodes Base64 into `target`: blanks and tabs before the text are skipped;
// decoding stops at the first byte outside the alphabet (such as the '=' of
// the padding) or when `target` is full. Returns the count written.
std::size_t base64Decode(std::string_view source, std::span<char> target);
std::string base64Encode(std::string_view data);

struct BasicCredentials {
  std::string user;
  Secret password;
};

// The gate's reading; nullopt when the header is no well-formed Basic header
// or the user name holds a control byte.
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header);

// The gate reads an Authorization header of at most this many bytes.
inline constexpr std::size_t kMaxAuthorizationSize = 4096;
// Whether the header "Basic " + Base64 of "name:password" fits that limit: a
// longer password could never pass the gate.
inline constexpr bool gateCanCarry(std::string_view name, std::string_view password) {
  std::size_t decoded = name.size() + 1 + password.size();
  return 6 + (decoded + 2) / 3 * 4 <= kMaxAuthorizationSize;
}

// The sign-in reads at most this many bytes of the decoded credentials
// "name:password"; a longer password of a management user could never sign
// in.
inline constexpr std::size_t kSignInCredentialsMax = 99;
inline bool signInCanCarry(std::string_view name, std::string_view password) {
  return name.size() + 1 + password.size() <= kSignInCredentialsMax;
}
// Why a password is refused when signInCanCarry is false.
inline constexpr std::string_view kSignInLimitMessage =
    "Password too long: user name, colon and password together may have at most 99 bytes!";

enum class SignInRefusal {
  NoBlank,               // the header has no blank after its scheme word
  MissingUserOrPassword  // the user name or the password is missing or empty
};

struct SignInCredentials {
  std::optional<BasicCredentials> credentials;
  SignInRefusal refusal = SignInRefusal::MissingUserOrPassword;  // when there are none
};

// The management sign-in's reading of a header that is present.
SignInCredentials readSignInCredentials(std::string_view header);

}  // namespace vantry::policy
