// The pieces every page shares: header, footer, error and access-denied pages.
#pragma once

#include <optional>
#include <string_view>

#include "web/request.h"

namespace vantry {

inline constexpr std::string_view kVersionText = "2.0.11 - OS/2 Warp build 1";
std::string_view footerLinkUrl();

void printHeader(Request& rq);
void printFooter(Request& rq);
void errorPage(Request& rq, std::string_view message);
void accessDenied(Request& rq, std::optional<std::string_view> message);

// The error page, then the end of the request with status 1.
[[noreturn]] void fail(Request& rq, std::string_view message);
// The access-denied page, then the end of the request with `status`.
[[noreturn]] void deny(Request& rq, std::optional<std::string_view> message, int status = 1);
// The answer to a sign-in refused for too many failures: status 429 with
// Retry-After, a page that says why and when (`until`, a UTC clock time) to
// try again, then the end of the request with status 1.
[[noreturn]] void refuseThrottledSignIn(Request& rq, long retryAfterSeconds,
                                        std::string_view until);
// Ends the request with `status` after a complete page.
[[noreturn]] void finish(int status);

}  // namespace vantry
