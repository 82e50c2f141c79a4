// The areas of a namespace that would admit a user, and with which methods,
// as the gate's decision answers for his right password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "policy/decision.h"

namespace vantry {
class Session;
}

namespace vantry::account {

struct AdmittingArea {
  std::string name;
  std::string url;
  std::vector<std::string_view> methods;  // those the area admits him with
  bool everyMethod = false;               // every method the gate knows
};

// The methods for which the decision on `area` admits a user whose
// credentials are right (the facts say of which groups he is a member).
std::vector<std::string_view> admittedMethods(const policy::AreaFacts& area);

// Every area of `ns` that admits `user` with at least one method, by name.
std::vector<AdmittingArea> areasAdmitting(Session& db, std::string_view ns, std::string_view user);

}  // namespace vantry::account
