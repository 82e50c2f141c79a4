/*
 * Compares method names with a fixed table and reads the method list of an access-control entry.
 * aclAdmits settles a blank text and "*" first, then walks the words one by one.
 */
#include "policy/methods.h"

#include <array>

#include "client/ascii.h"

namespace vantry::policy {
namespace {

constexpr std::array<std::string_view, 17> kMethods = {
    "GET",      "HEAD",      "POST",  "PUT",  "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
    "PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE",   "LOCK",    "UNLOCK",  "SEARCH"};

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kSeparators = " \t,";

}  // namespace

bool isHttpMethod(std::string_view word) {
  for (std::string_view method : kMethods) {
    if (equalsIgnoringCase(word, method)) return true;
  }
  return false;
}

std::span<const std::string_view> httpMethods() {
  return kMethods;
}

bool aclAdmits(std::string_view acl, std::string_view method) {
  std::size_t first = acl.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return true;
  acl = acl.substr(first, acl.find_last_not_of(kBlanks) - first + 1);
  if (acl == "*") return true;
  std::size_t start = 0;
  // For "GET, put" the first word is cut at 0 to 3 and the second begins at 5. After the last word
  // end is npos, and a search from there finds nothing, which ends the loop.
  while ((start = acl.find_first_not_of(kSeparators, start)) != std::string_view::npos) {
    std::size_t end = acl.find_first_of(kSeparators, start);
    std::string_view word =
        acl.substr(start, end == std::string_view::npos ? acl.npos : end - start);
    if (isHttpMethod(word) && equalsIgnoringCase(word, method)) return true;
    start = end;
  }
  return false;
}

}  // namespace vantry::policy
