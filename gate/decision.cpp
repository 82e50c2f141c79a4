/*
 * Turns the entries of a secure area and a request's method into a status of 200, 401 or 403.
 * Entries are tried in order and the first that admits decides. Each entry's method list is tested
 * first, then its group, and only then the credentials, through a callback that can be costly. The
 * outcome of each entry tried is kept in a trace, which can be put into words for a reader.
 */
#include "gate/decision.h"

#include <array>

#include "gate/text.h"

namespace vantry::gate {
namespace {

// The HTTP methods an access-control text may name: those of HTTP itself,
// PATCH, and those of WebDAV.
constexpr std::array<std::string_view, 17> kMethods = {
    "GET",      "HEAD",      "POST",  "PUT",  "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
    "PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE",   "LOCK",    "UNLOCK",  "SEARCH"};

bool isMethod(std::string_view word) {
  for (std::string_view method : kMethods) {
    if (equalsIgnoringCase(word, method)) return true;
  }
  return false;
}

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kSeparators = " \t,";

}  // namespace

std::string_view describe(EntryOutcome outcome) {
  switch (outcome) {
    case EntryOutcome::Admits:
      return "admits";
    case EntryOutcome::MethodNotListed:
      return "does not admit: the method is not in its list";
    case EntryOutcome::NoSuchGroup:
      return "does not admit: its group does not exist";
    case EntryOutcome::NoCredentials:
      return "does not admit: no credentials were given";
    case EntryOutcome::WrongCredentials:
      return "does not admit: no such user, or a wrong password";
    case EntryOutcome::Throttled:
      return "does not admit: too many wrong passwords, not checked";
    case EntryOutcome::NotAMember:
      return "does not admit: the user is not a member of its group";
  }
  return "does not admit";
}

// A blank list or a lone "*" admits every method; otherwise one word must match, so "GET, post"
// admits POST. A "*" beside other words is not a method name and admits nothing.
bool aclAdmits(std::string_view acl, std::string_view method) {
  std::size_t first = acl.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return true;
  acl = acl.substr(first, acl.find_last_not_of(kBlanks) - first + 1);
  if (acl == "*") return true;
  std::size_t start = 0;
  while ((start = acl.find_first_not_of(kSeparators, start)) != std::string_view::npos) {
    std::size_t end = acl.find_first_of(kSeparators, start);
    std::string_view word =
        acl.substr(start, end == std::string_view::npos ? acl.npos : end - start);
    if (isMethod(word) && equalsIgnoringCase(word, method)) return true;
    // After the last word end is npos, and a search from npos finds nothing, which ends the loop.
    start = end;
  }
  return false;
}

Decision decide(const AreaFacts& area, std::string_view method,
                const std::function<Credentials()>& checkCredentials, bool wholeList) {
  Decision decision;
  std::optional<Credentials> credentials;
  bool rightCredentialsCouldAdmit = false;

  for (const EntryRow& entry : area.entries) {
    EntryOutcome outcome = EntryOutcome::Admits;
    if (!aclAdmits(entry.acl, method)) {
      outcome = EntryOutcome::MethodNotListed;
    } else if (entry.group == kPublicGroup) {
      outcome = EntryOutcome::Admits;
    } else if (!entry.groupExists) {
      outcome = EntryOutcome::NoSuchGroup;
    } else {
      rightCredentialsCouldAdmit = true;
      // The answer is kept for later entries, so the check runs at most once, and not at all if no
      // entry reaches this point.
      if (!credentials) credentials = checkCredentials();
      switch (*credentials) {
        case Credentials::Absent:
          outcome = EntryOutcome::NoCredentials;
          break;
        case Credentials::Wrong:
          outcome = EntryOutcome::WrongCredentials;
          break;
        case Credentials::Throttled:
          outcome = EntryOutcome::Throttled;
          break;
        case Credentials::Right:
          outcome = entry.userIsMember ? EntryOutcome::Admits : EntryOutcome::NotAMember;
          break;
      }
    }
    // Holds a pointer into area.entries, so the area must outlive the decision.
    decision.trace.push_back({&entry, outcome});
    if (outcome == EntryOutcome::Admits && !decision.entry) {
      decision.entry = entry.index;
      if (!wholeList) break;
    }
  }

  decision.userChecked = credentials == Credentials::Right;
  if (decision.entry) {
    decision.status = 200;
  } else if (rightCredentialsCouldAdmit &&
             (credentials == Credentials::Absent || credentials == Credentials::Wrong)) {
    // 401 is for a client whom other credentials might still admit. A throttled pair, or a right
    // password of a user outside the groups, gets 403 instead.
    decision.status = 401;
  } else {
    decision.status = 403;
  }
  return decision;
}

}  // namespace vantry::gate
