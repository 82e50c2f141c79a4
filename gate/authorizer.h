// One request to the gate, from the parameters the web server sends to the
// answer: the status, its headers and a short body.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/memory.h"
#include "gate/store.h"

namespace vantry::gate {

// The parameters of a request (the CGI variables the server sends).
class RequestParams {
 public:
  virtual ~RequestParams() = default;
  // null when the server did not send the parameter
  virtual const char* get(const char* name) const = 0;
};

struct Response {
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // As the gate writes it to the server: the Status line first (a server may
  // drop headers written before it), then the headers, a blank line, the body.
  std::string render() const;
};

// A refusal with its status line's reason as a plain-text body.
Response refusal(int status);

// One line to standard error, prefixed with the program's name; control
// characters in it are shown as '?'.
void logLine(std::string_view text);

// A text fit for a header value or a log line: control characters become '?'.
std::string printable(std::string_view text);

// Logs a database failure once per spell of failures, and its end.
class DatabaseHealth {
 public:
  void failed(std::string_view error);
  void succeeded();

 private:
  std::atomic<bool> failing_{false};
};

struct GateSettings {
  std::size_t cacheSize = 10000;
  std::chrono::seconds cacheTtl{300};
  ThrottleSettings throttle;
};

// What the workers share.
class Authorizer {
 public:
  explicit Authorizer(const GateSettings& settings);

  // Answers one request, reading the database through `store` (the worker's).
  Response handle(const RequestParams& params, Store& store);

 private:
  Credentials checkCredentials(std::string_view ns, std::string_view address,
                               const BasicCredentials& credentials,
                               const std::optional<std::string>& storedHash);

  VerifiedPasswords verified_;
  Throttle throttle_;
  DatabaseHealth health_;
};

// The credentials of a request: the Authorization header (Basic), or the
// REMOTE_USER and REMOTE_PASSWD that Apache hands an authenticating
// authorizer. nullopt when none came; `malformed` set when some came but
// could not be read.
std::optional<BasicCredentials> requestCredentials(const RequestParams& params, bool& malformed);

// The realm parameter of a Basic challenge for `name`: a quoted string with
// '"' and '\' escaped and control characters shown as '?'.
std::string quotedRealm(std::string_view name);

}  // namespace vantry::gate
