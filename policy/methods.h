// The HTTP methods, and the method list of an area's access-control entry.
#pragma once

#include <span>
#include <string_view>

namespace vantry::policy {

// Whether `word` names an HTTP method: one of HTTP itself, PATCH, or one of
// WebDAV; compared without regard to case.
bool isHttpMethod(std::string_view word);
// The methods isHttpMethod knows, in upper case.
std::span<const std::string_view> httpMethods();

// Whether an access-control text admits `method`: an empty text or "*"
// admits every method; otherwise the text lists method names, separated by
// blanks or commas and compared without regard to case, and admits those.
// A word that names no HTTP method admits nothing.
bool aclAdmits(std::string_view acl, std::string_view method);

}  // namespace vantry::policy
