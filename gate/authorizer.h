// One request to the gate, from what the web server sends to the answer: the
// request read, the decision made on the facts of the covering area, the
// response written.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gate/log.h"
#include "gate/memory.h"
#include "gate/request.h"
#include "gate/response.h"
#include "policy/facts.h"
#include "policy/password_check.h"

namespace vantry::gate {

struct GateSettings {
  std::size_t cacheSize = 10000;
  std::chrono::seconds cacheTtl{300};
  ThrottleSettings throttle;
  // The scheme of new hashes in the configuration: a request naming a user
  // without a verifiable hash costs a check in it.
  PasswordScheme passwordScheme = PasswordScheme::Des;
};

// What the workers share.
class Authorizer {
 public:
  explicit Authorizer(const GateSettings& settings);

  // Answers one request, reading its facts through `facts` (the worker's).
  Response handle(const RequestParams& params, policy::FactSource& facts);

 private:
  policy::Credentials checkCredentials(const GateRequest& request,
                                       const std::optional<std::string>& storedHash);

  const policy::DecoyHash decoy_;
  VerifiedPasswords verified_;
  Throttle throttle_;
  DatabaseHealth health_;
  // Notes on stored values that cannot be checked, which any client can ask for.
  LineBudget hashNotes_{10};
};

}  // namespace vantry::gate
