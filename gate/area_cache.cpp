/*
 * Keeps the latest areas per namespace under a mutex; a lookup returns a copy, whose index stays
 * alive after a store replaces it.
 */
#include "gate/area_cache.h"

namespace vantry::gate {

std::optional<IndexedAreas> AreaCache::find(std::string_view ns) const {
  std::lock_guard lock(mutex_);
  auto found = byNamespace_.find(ns);
  if (found == byNamespace_.end()) return std::nullopt;
  return found->second;
}

void AreaCache::store(const std::string& ns, IndexedAreas areas) {
  std::lock_guard lock(mutex_);
  byNamespace_[ns] = std::move(areas);
}

}  // namespace vantry::gate
