// What is answered for a request that an area covers, decided from the
// area's entries as read from the database. Pure: the facts come in, the
// credentials are checked through the caller, and nothing is read or
// written here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::policy {

// One access-control entry of the covering area, with what the database says
// about its group and the request's user.
struct EntryRow {
  long index = 0;
  std::string group;
  std::string acl;
  bool groupExists = false;   // the group is a group of the namespace
  bool userIsMember = false;  // the request's user is a member of it
};

struct AreaFacts {
  std::string name;
  std::vector<EntryRow> entries;  // in ascending index order
};

// What the credentials of the request turned out to be, once an entry needed them.
enum class Credentials {
  Absent,     // none sent
  Wrong,      // no such user, a wrong password, or a hash nothing can verify
  Right,      // a user of the namespace with the right password
  Throttled,  // too many wrong passwords lately: not checked
};

enum class EntryOutcome {
  Admits,
  MethodNotListed,
  NoSuchGroup,
  NoCredentials,
  WrongCredentials,
  Throttled,
  NotAMember,
};

std::string_view describe(EntryOutcome outcome);

struct EntryVerdict {
  const EntryRow* entry;
  EntryOutcome outcome;
};

struct Decision {
  int status = 403;                 // 200, 401 or 403
  std::optional<long> entry;        // the index of the admitting entry
  bool userChecked = false;         // the credentials were checked and are right
  std::vector<EntryVerdict> trace;  // the entries looked at, in order
};

// The first entry that admits the request allows it (200). Without one: 401
// when the credentials were absent or wrong and some entry would admit the
// request with the right ones; otherwise 403. `checkCredentials` is called at
// most once, and only when an entry needs the credentials. With `wholeList`
// every entry is looked at, also after the admitting one (for explaining).
Decision decide(const AreaFacts& area, std::string_view method,
                const std::function<Credentials()>& checkCredentials, bool wholeList = false);

}  // namespace vantry::policy
