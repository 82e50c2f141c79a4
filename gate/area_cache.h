// The areas of each namespace indexed in memory, shared by the workers, with
// the version of the areas they were read at.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "policy/area_index.h"

namespace vantry::gate {

struct IndexedAreas {
  std::string version;  // as the database gives it; never empty
  std::shared_ptr<const policy::AreaIndex> index;
};

class AreaCache {
 public:
  std::optional<IndexedAreas> find(std::string_view ns) const;
  void store(const std::string& ns, IndexedAreas areas);

  // Held while a worker reads the areas anew, so that a change makes one
  // worker read them rather than every worker at once.
  std::mutex& rebuilding() { return rebuilding_; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, IndexedAreas, std::less<>> byNamespace_;
  std::mutex rebuilding_;
};

}  // namespace vantry::gate
