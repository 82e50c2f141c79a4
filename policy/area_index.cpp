#include "policy/area_index.h"

namespace vantry::policy {

// A canonical host holds no blank, so the key splits one way only.
void AreaIndex::siteKey(std::string& key, const Site& site, std::string_view path) {
  key.assign(site.host);
  key += ' ';
  key += std::to_string(site.port);
  key += ' ';
  key += path;
}

AreaIndex::AreaIndex(const std::vector<AreaUrl>& areas) {
  std::string key;
  for (const AreaUrl& area : areas) {
    AreaScope scope = scopeOfAreaUrl(area.url);
    if (scope.unreadable) continue;
    if (scope.site) {
      siteKey(key, *scope.site, scope.path);
      forOneSite_.try_emplace(key, area.name);
    } else {
      forEveryHost_.try_emplace(std::move(scope.path), area.name);
    }
  }
}

// On a scope path both kinds of area cover, one limited to the request's
// site wins.
std::optional<std::string_view> AreaIndex::at(const Site* site, std::string_view scopePath,
                                              std::string& key) const {
  if (site && !forOneSite_.empty()) {
    siteKey(key, *site, scopePath);
    if (auto found = forOneSite_.find(std::string_view(key)); found != forOneSite_.end()) {
      return found->second;
    }
  }
  if (auto found = forEveryHost_.find(scopePath); found != forEveryHost_.end()) {
    return found->second;
  }
  return std::nullopt;
}

// A scope covers the path when its path is the whole path, the path up to one
// of its slashes, or "/": the longest of these that holds an area decides.
std::optional<std::string_view> AreaIndex::covering(const Site* site, std::string_view path) const {
  std::string key;
  if (auto found = at(site, path, key)) return found;
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    if (auto found = at(site, path.substr(0, slash), key)) return found;
  }
  return at(site, "/", key);
}

}  // namespace vantry::policy
