// The check that a state-changing request comes from a page of this site.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/request.h"

namespace vantry {

// The host[:port] part of an absolute URL, or nullopt when there is none.
std::optional<std::string> urlAuthority(std::string_view url);

// False when the browser says the request is cross-site (Sec-Fetch-Site),
// or the Origin header (lacking that, the Referer header) names a site other
// than the Host the request came to, or is "null", or names plain http for a
// request that came over HTTPS.
bool isSameSiteRequest(const CgiInput& input);

// Ends the request with the error page when the request is cross-site.
void refuseCrossSite(Request& rq);

}  // namespace vantry
