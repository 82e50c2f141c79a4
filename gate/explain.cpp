#include "gate/explain.h"

#include <ostream>

#include "client/passwords.h"
#include "gate/decision.h"
#include "gate/paths.h"
#include "gate/secrets.h"
#include "gate/store.h"

namespace vantry::gate {
namespace {

Credentials checkPassword(const ExplainRequest& request, const std::optional<std::string>& hash,
                          std::ostream& out) {
  if (!request.user) return Credentials::Absent;
  if (!hash) {
    out << "user '" << *request.user << "': no such user in namespace '" << request.ns << "'\n";
    return Credentials::Wrong;
  }
  switch (verifyPassword(request.password, *hash)) {
    case PasswordCheck::Matches:
      out << "user '" << *request.user << "': the password is right\n";
      return Credentials::Right;
    case PasswordCheck::Differs:
      out << "user '" << *request.user << "': the password is wrong\n";
      return Credentials::Wrong;
    case PasswordCheck::Unverifiable:
      out << "user '" << *request.user
          << "': the stored hash is in no format this system can verify\n";
      return Credentials::Wrong;
  }
  return Credentials::Wrong;
}

}  // namespace

int explain(const ExplainRequest& request, const std::string& authHost, std::ostream& out) {
  std::optional<Site> site = siteOfUrl(request.url);
  out << "request: " << request.method << " " << request.url;
  if (request.user) out << " as user '" << *request.user << "'";
  out << "\n";

  NormalPath path = normalizeRequestPath(request.url);
  if (!path.path) {
    out << "decision: 400, " << describe(path.refusal) << "\n";
    return 1;
  }
  out << "path: " << *path.path;
  if (site) out << " on host " << site->host << " port " << site->port;
  out << "\n";

  Store store(authHost);
  ReadResult read =
      store.read({request.ns, site ? &*site : nullptr, *path.path, request.user.value_or("")});
  if (read.status == ReadStatus::DatabaseFailure) {
    out << "decision: 503, the database is not available: " << read.error << "\n";
    return 2;
  }
  if (read.status == ReadStatus::UnknownNamespace) {
    out << "decision: 500, there is no namespace '" << request.ns << "'\n";
    return 2;
  }
  if (!read.facts.area) {
    out << "area: none covers the path\ndecision: 200, allowed\n";
    return 0;
  }

  const AreaFacts& area = *read.facts.area;
  out << "area: '" << area.name << "'\n";
  if (area.entries.empty()) out << "  no entries: nobody is admitted\n";
  Decision decision = decide(
      area, request.method, [&] { return checkPassword(request, read.facts.storedHash, out); },
      true);
  for (const EntryVerdict& verdict : decision.trace) {
    const EntryRow& entry = *verdict.entry;
    out << "  entry " << entry.index << ": group '" << entry.group << "', methods '"
        << (entry.acl.empty() ? "*" : entry.acl) << "': " << describe(verdict.outcome) << "\n";
  }
  out << "decision: " << decision.status;
  if (decision.status == 200) {
    out << ", allowed by entry " << *decision.entry << "\n";
    return 0;
  }
  out << (decision.status == 401 ? ", credentials asked for (realm " : ", refused (area ") << "'"
      << area.name << "')\n";
  return 1;
}

}  // namespace vantry::gate
