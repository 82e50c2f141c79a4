// The check that a state-changing request comes from a page of this site.
#pragma once

#include "web/request.h"

namespace vantry {

// False when the browser says the request is cross-site (Sec-Fetch-Site),
// or the Origin header (lacking that, the Referer header) names a site other
// than the Host the request came to, or is "null", or names plain http for a
// request that came over HTTPS.
bool isSameSiteRequest(const CgiInput& input);

// Ends the request with the error page when the request is cross-site.
void refuseCrossSite(Request& rq);

}  // namespace vantry
