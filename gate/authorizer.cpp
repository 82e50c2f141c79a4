#include "gate/authorizer.h"

namespace vantry::gate {

Authorizer::Authorizer(const GateSettings& settings)
    : decoy_(settings.passwordScheme),
      verified_(settings.cacheSize, settings.cacheTtl),
      throttle_(settings.throttle) {}

// The credentials checked at most once per request, when an entry needs
// them: a throttled pair is not checked, a password verified lately is taken
// from memory, every other goes to the password check, which costs as much
// for a name that does not exist as for a wrong password. Every refusal
// counts towards the pair's block, whether the name exists or not.
policy::Credentials Authorizer::checkCredentials(const GateRequest& request,
                                                 const std::optional<std::string>& storedHash) {
  if (request.malformedCredentials) return policy::Credentials::Wrong;
  if (!request.credentials) return policy::Credentials::Absent;
  const std::string& user = request.credentials->user;
  std::string_view password = request.credentials->password.view();
  std::string_view ns = request.ns;
  std::string_view address = request.address;
  Clock::time_point now = Clock::now();
  if (throttle_.blocked(address, user, now)) return policy::Credentials::Throttled;
  if (storedHash && verified_.contains(ns, user, *storedHash, password, now)) {
    return policy::Credentials::Right;
  }
  policy::PasswordVerdict verdict = policy::checkPassword(password, storedHash, decoy_);
  if (verdict.outcome == policy::PasswordOutcome::UnverifiableHash) {
    hashNotes_.log(
        policy::unverifiableHashNote("'" + user + "' in namespace '" + std::string(ns) + "'"), now);
  }
  if (verdict.right()) {
    verified_.remember(ns, user, *storedHash, password, Clock::now());
    throttle_.succeeded(address, user);
    return policy::Credentials::Right;
  }
  throttle_.failed(address, user, Clock::now());
  return policy::Credentials::Wrong;
}

Response Authorizer::handle(const RequestParams& params, policy::FactSource& facts) {
  Response refused;
  std::optional<GateRequest> request = readRequest(params, refused);
  if (!request) return refused;

  policy::ReadResult read =
      facts.read({request->ns, &request->site, request->path, request->user()});
  if (read.status == policy::ReadStatus::DatabaseFailure) {
    health_.failed(read.error);
    return refusal(503);
  }
  health_.succeeded();
  if (read.status == policy::ReadStatus::UnknownNamespace) {
    logLine("VANTRY_NAMESPACE names no namespace: '" + std::string(request->ns) + "'");
    return refusal(500);
  }
  if (!read.facts.area) return Response{200, {}, {}};

  const policy::AreaFacts& area = *read.facts.area;
  policy::Decision decision = policy::decide(
      area, request->method, [&] { return checkCredentials(*request, read.facts.storedHash); });
  return answer(decision, area, request->user());
}

}  // namespace vantry::gate
