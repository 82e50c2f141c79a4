// The areas of a namespace indexed by their scope, so that the area covering
// a request is found by looking up the prefixes of its path (a few, however
// many areas there are) rather than by comparing every area.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "policy/paths.h"
#include "policy/url.h"

namespace vantry::policy {

class AreaIndex {
 public:
  // `areas` in the order coveringArea breaks ties in (the first wins).
  explicit AreaIndex(const std::vector<AreaUrl>& areas);

  // The name of the area that coveringArea would choose; nullopt when none
  // covers the request.
  std::optional<std::string_view> covering(const Site* site, std::string_view path) const;

  std::size_t size() const { return forEveryHost_.size() + forOneSite_.size(); }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using ByKey = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

  static void siteKey(std::string& key, const Site& site, std::string_view path);
  std::optional<std::string_view> at(const Site* site, std::string_view scopePath,
                                     std::string& key) const;

  ByKey forEveryHost_;  // scope path -> area name
  ByKey forOneSite_;    // "host port path" -> area name
};

}  // namespace vantry::policy
