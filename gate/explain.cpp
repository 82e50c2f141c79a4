/*
 * Replays the decision on one request and prints its stages: the normalized path, the covering
 * area, the verdict on each entry and the final status. It applies the policy decision to facts
 * read from the store, but checks the password directly, with neither a throttle nor remembered
 * passwords, so a pair that the running gate is blocking can still show as right here.
 */
#include "gate/explain.h"

#include <ostream>

#include "client/terminal_text.h"
#include "gate/store.h"
#include "policy/decision.h"
#include "policy/password_check.h"
#include "policy/paths.h"

namespace vantry::gate {
namespace {

using policy::Credentials;

// Every value printed comes from the command line or the database, and the
// pages accept control bytes in names: escaped, none can start a line of its
// own (a false "decision:") or act on the terminal.
std::string safe(std::string_view value) {
  return shownSentence(value);
}

Credentials checkCredentials(const ExplainRequest& request, const std::optional<std::string>& hash,
                             std::ostream& out) {
  if (!request.user) return Credentials::Absent;
  policy::PasswordVerdict verdict = policy::checkPassword(request.password, hash);
  out << "user '" << safe(*request.user) << "': " << verdict.reason();
  if (verdict.outcome == policy::PasswordOutcome::NoSuchUser)
    out << " in namespace '" << safe(request.ns) << "'";
  out << "\n";
  return verdict.right() ? Credentials::Right : Credentials::Wrong;
}

}  // namespace

int explain(const ExplainRequest& request, const std::string& authHost, std::ostream& out) {
  std::optional<policy::Site> site = policy::siteOfUrl(request.url);
  out << "request: " << safe(request.method) << " " << safe(request.url);
  if (request.user) out << " as user '" << safe(*request.user) << "'";
  out << "\n";

  policy::NormalPath path = policy::normalizeRequestPath(request.url);
  // A path that cannot be normalized ends the request here, before the database is asked for
  // anything.
  if (!path.path) {
    out << "decision: 400, " << policy::describe(path.refusal) << "\n";
    return 1;
  }
  out << "path: " << safe(*path.path);
  if (site) out << " on host " << safe(site->host) << " port " << site->port;
  out << "\n";

  Store store(authHost);
  // A URL that yields no site passes a null pointer, and a request without a user passes an empty
  // name.
  policy::ReadResult read =
      store.read({request.ns, site ? &*site : nullptr, *path.path, request.user.value_or("")});
  if (read.status == policy::ReadStatus::DatabaseFailure) {
    out << "decision: 503, the database is not available: " << safe(read.error) << "\n";
    return 2;
  }
  if (read.status == policy::ReadStatus::UnknownNamespace) {
    out << "decision: 500, there is no namespace '" << safe(request.ns) << "'\n";
    return 2;
  }
  if (!read.facts.area) {
    out << "area: none covers the path\ndecision: 200, allowed\n";
    return 0;
  }

  const policy::AreaFacts& area = *read.facts.area;
  out << "area: '" << safe(area.name) << "'\n";
  if (area.entries.empty()) out << "  no entries: nobody is admitted\n";
  // The final true keeps the walk going past the entry that admits, so that the trace covers the
  // whole list. A password check prints its line during this call, ahead of the entry lines below.
  policy::Decision decision = policy::decide(
      area, request.method, [&] { return checkCredentials(request, read.facts.storedHash, out); },
      true);
  for (const policy::EntryVerdict& verdict : decision.trace) {
    const policy::EntryRow& entry = *verdict.entry;
    // An empty method list admits every method, so it is shown as "*".
    out << "  entry " << entry.index << ": group '" << safe(entry.group) << "', methods '"
        << (entry.acl.empty() ? "*" : safe(entry.acl)) << "': " << policy::describe(verdict.outcome)
        << "\n";
  }
  out << "decision: " << decision.status;
  if (decision.status == 200) {
    // A status of 200 from decide comes with the admitting entry set, so the dereference holds.
    out << ", allowed by entry " << *decision.entry << "\n";
    return 0;
  }
  out << (decision.status == 401 ? ", credentials asked for (realm " : ", refused (area ") << "'"
      << safe(area.name) << "')\n";
  return 1;
}

}  // namespace vantry::gate
