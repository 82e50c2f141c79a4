#include "policy/password_check.h"

#include "client/passwords.h"

namespace vantry::policy {

std::string_view PasswordVerdict::reason() const {
  switch (outcome) {
    case PasswordOutcome::NoSuchUser:
      return "no such user";
    case PasswordOutcome::Right:
      return "the password is right";
    case PasswordOutcome::Wrong:
      return "the password is wrong";
    case PasswordOutcome::UnverifiableHash:
      return "the stored hash is in no format this system can verify";
  }
  return "the password is wrong";
}

PasswordVerdict checkPassword(std::string_view password,
                              const std::optional<std::string>& storedHash) {
  if (!storedHash) return {PasswordOutcome::NoSuchUser};
  switch (verifyPassword(password, *storedHash)) {
    case PasswordCheck::Matches:
      return {PasswordOutcome::Right};
    case PasswordCheck::Differs:
      return {PasswordOutcome::Wrong};
    case PasswordCheck::Unverifiable:
      return {PasswordOutcome::UnverifiableHash};
  }
  return {PasswordOutcome::Wrong};
}

std::string unverifiableHashNote(std::string_view whose) {
  return "the stored password hash of " + std::string(whose) +
         " is in no format this system can verify";
}

}  // namespace vantry::policy
