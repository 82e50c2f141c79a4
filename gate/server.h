// The daemon: the listening socket, the worker threads that answer FastCGI
// requests, and the orderly end on SIGTERM.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gate/options.h"

namespace vantry::gate {

struct ServerError {
  std::string message;
};

// The listening socket; closed (and a unix socket's file removed) when it goes.
class ListenSocket {
 public:
  // Throws ServerError when the address is malformed or cannot be bound.
  static ListenSocket open(const std::string& listen, std::optional<unsigned> socketMode);
  // The socket systemd passes (LISTEN_FDS); throws ServerError without one.
  static ListenSocket fromSystemd();
  ~ListenSocket();
  ListenSocket(ListenSocket&& other) noexcept;
  ListenSocket& operator=(ListenSocket&&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  ListenSocket(int fd, std::string name, std::string unixPath)
      : fd_(fd), name_(std::move(name)), unixPath_(std::move(unixPath)) {}
  int fd_ = -1;
  std::string name_;
  std::string unixPath_;  // removed at the end; empty for TCP and systemd's socket
};

// Appends one FastCGI record of request 1 to `out` (65535 bytes of content
// at most).
void appendFcgiRecord(std::string& out, unsigned char type, std::string_view content);

// Serves until SIGTERM or SIGINT; returns when every request in progress is
// answered. `authHost` is the database of the configuration.
void serve(ListenSocket& socket, const Options& options, const std::string& authHost);

}  // namespace vantry::gate
