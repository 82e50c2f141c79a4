// The gate daemon run as a web server would run it, and a small FastCGI
// client that asks it as the servers do.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantry::testing {

struct GateAnswer {
  int status = 0;                              // from the Status line; 0 when none came
  std::map<std::string, std::string> headers;  // the others
  std::string body;
};

enum class FcgiRole { Responder = 1, Authorizer = 2 };

// Sends one request with `params` over the unix socket at `socketPath`.
GateAnswer askGate(const std::string& socketPath, const std::map<std::string, std::string>& params,
                   FcgiRole role = FcgiRole::Authorizer);

// One connection to the gate, which may carry several requests when each asks
// the gate to keep it open (FCGI_KEEP_CONN), as nginx's fastcgi_keep_conn does.
// A read that waits 10 s fails, so a gate that never answers fails the test.
class GateConnection {
 public:
  explicit GateConnection(const std::string& socketPath);
  ~GateConnection();
  GateConnection(const GateConnection&) = delete;
  GateConnection& operator=(const GateConnection&) = delete;

  GateAnswer ask(const std::map<std::string, std::string>& params,
                 FcgiRole role = FcgiRole::Authorizer, bool keep = false);
  // True when the gate has closed its end (nothing more to read).
  bool closedByGate();

 private:
  int fd_ = -1;
};

// A running vantry-gate; ended with SIGTERM when it goes.
class GateDaemon {
 public:
  GateDaemon(const std::filesystem::path& conf, const std::filesystem::path& socket,
             std::vector<std::string> extraArgs = {});
  ~GateDaemon();
  GateDaemon(const GateDaemon&) = delete;
  GateDaemon& operator=(const GateDaemon&) = delete;

  // Sends SIGTERM and gives the exit status.
  int stop();
  // What it wrote to standard error so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path logPath_;
};

}  // namespace vantry::testing
