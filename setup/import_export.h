// Moving users in from htpasswd and htgroup files, and out into them.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "client/session.h"

namespace vantry::setup {

struct ImportRequest {
  std::string ns;
  std::string htpasswd;
  std::optional<std::string> htgroup;
  std::optional<std::string> descr;  // of the namespace, when the import makes it
  bool replace = false;
};

struct ExportRequest {
  std::string ns;
  std::string htpasswd;
  std::optional<std::string> htgroup;
  bool force = false;
  // The full name as a third field of a user's line; some servers refuse a
  // line that has one.
  bool fullNames = true;
};

// Both run in one transaction and return the exit status: 0 with the counts
// on `out`, 1 with every problem on `errors` (and nothing changed or
// written). A database failure throws DatabaseError.
int importFiles(Session& db, const ImportRequest& request, std::ostream& out, std::ostream& errors);
int exportFiles(Session& db, const ExportRequest& request, std::ostream& out, std::ostream& errors);

}  // namespace vantry::setup
