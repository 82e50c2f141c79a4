// What a decision on a request needs to know, and the interface through
// which it reads that (gate/store.h reads it from the database).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "policy/decision.h"
#include "policy/url.h"

namespace vantry::policy {

struct Lookup {
  std::string_view ns;
  const Site* site;       // where the server routed the request; null when unknown
  std::string_view path;  // as normalizeRequestPath gives it
  std::string_view user;  // empty without credentials
};

struct Facts {
  std::optional<AreaFacts> area;          // the covering area, if any
  std::optional<std::string> storedHash;  // the user's hash; nullopt: no such user
};

enum class ReadStatus { Ok, UnknownNamespace, DatabaseFailure };

struct ReadResult {
  ReadStatus status = ReadStatus::DatabaseFailure;
  Facts facts;
  std::string error;  // the database's text, on a failure
};

class FactSource {
 public:
  virtual ~FactSource() = default;
  // The facts for `lookup` as the data stands now: a change committed before
  // the call counts.
  virtual ReadResult read(const Lookup& lookup) = 0;
};

}  // namespace vantry::policy
