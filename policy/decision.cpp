/*
 * Walks an area's entries in order and turns them into one status, with a trace of the verdict on
 * each entry looked at. The credentials callback runs the first time an entry passes the method,
 * public-group and group-exists tests, and its answer is reused for later entries. The status then
 * comes from the admitting entry or, without one, from whether other credentials could have
 * changed the result.
 */
#include "policy/decision.h"

#include "client/names.h"
#include "policy/methods.h"

namespace vantry::policy {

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

Decision decide(const AreaFacts& area, std::string_view method,
                const std::function<Credentials()>& checkCredentials, bool wholeList) {
  Decision decision;
  std::optional<Credentials> credentials;
  bool rightCredentialsCouldAdmit = false;

  for (const EntryRow& entry : area.entries) {
    EntryOutcome outcome = EntryOutcome::Admits;
    // The method is tested first, so an entry that does not list it neither asks for credentials
    // nor makes a 401 possible: with a single entry for GET, a PUT gets 403.
    if (!aclAdmits(entry.acl, method)) {
      outcome = EntryOutcome::MethodNotListed;
    } else if (entry.group == kPublicGroup) {
      outcome = EntryOutcome::Admits;
    } else if (!entry.groupExists) {
      outcome = EntryOutcome::NoSuchGroup;
    } else {
      rightCredentialsCouldAdmit = true;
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
    // The trace points into area.entries, so the area must outlive the decision and its vector
    // must not change meanwhile.
    decision.trace.push_back({&entry, outcome});
    if (outcome == EntryOutcome::Admits && !decision.entry) {
      decision.entry = entry.index;
      if (!wholeList) break;
    }
  }

  // An optional that was never filled compares unequal, so this stays false when no entry needed
  // the credentials.
  decision.userChecked = credentials == Credentials::Right;
  if (decision.entry) {
    decision.status = 200;
  } else if (rightCredentialsCouldAdmit &&
             (credentials == Credentials::Absent || credentials == Credentials::Wrong)) {
    decision.status = 401;
  } else {
    // Throttled credentials end here too, as do right ones whose user is not a member.
    decision.status = 403;
  }
  return decision;
}

}  // namespace vantry::policy
