// The command line of vantry-gate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gate/authorizer.h"

namespace vantry::gate {

struct Options {
  bool help = false;
  bool version = false;
  std::string listen;                  // "unix:/path" or "HOST:PORT"; empty: a socket from systemd
  std::optional<unsigned> socketMode;  // permissions of a unix socket
  unsigned threads = 0;                // 0: one per core
  GateSettings settings;
};

struct OptionError {
  std::string message;
};

// Throws OptionError for an unknown option, a missing or malformed value.
Options parseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace vantry::gate
