// The self-service page: a user of the namespace that the web server names
// (VANTRY_NAMESPACE) signs in with his own credentials, sees his groups and
// the areas that admit him, and changes his own password. Nothing else can be
// changed through it.
#pragma once

#include <string_view>

#include "web/request.h"

namespace vantry::account {

// The page's texts, which callers and tests see.
inline constexpr std::string_view kChanged =
    "Your password has been changed. Your browser will ask for the new one.";
inline constexpr std::string_view kWrongCurrent = "The current password is wrong.";
inline constexpr std::string_view kNewDiffer = "The two new passwords differ.";
inline constexpr std::string_view kEqualsName = "The new password must not be your user name.";
inline constexpr std::string_view kTooLongToHash =
    "The new password is too long: it may have at most 511 bytes.";
inline constexpr std::string_view kTooLongForGate =
    "The new password is too long: user name, colon and password must fit the 4096 bytes"
    " of the Authorization header.";
inline constexpr std::string_view kChangedMeanwhile =
    "Your password was changed meanwhile: nothing was stored. Sign in again.";
inline constexpr std::string_view kThrottled =
    "Too many wrong passwords: try again in a few minutes.";
// "The new password must have at least N characters."
std::string tooShortMessage(long minimum);

// The default of min_password_length in section [vantry].
inline constexpr long kDefaultMinPasswordLength = 10;

// Answers one request; the exit status of the process.
int runAccountRequest(Request& rq);

}  // namespace vantry::account
