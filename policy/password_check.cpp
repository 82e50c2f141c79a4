/*
 * Checks a password against a stored hash and maps the result to a verdict with a reason. The
 * overload with a decoy settles the verdict through the plain one, then spends an extra check
 * where no stored hash could be verified.
 */
#include "policy/password_check.h"

#include <random>
#include <stdexcept>

#include "client/passwords.h"
#include "policy/secret.h"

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
  // Reached only by a value outside the enumeration, which then counts as a refusal.
  return {PasswordOutcome::Wrong};
}

DecoyHash::DecoyHash(PasswordScheme scheme) {
  std::random_device random;
  // The secret is 24 random lower-case letters. The buffer wipes it when the constructor is left,
  // also by the throw below, so that only the hash stays.
  WipedBuffer secret(24);
  for (char& c : secret.span()) {
    c = static_cast<char>('a' + random() % 26);
  }
  std::optional<std::string> hash = hashPassword(secret.first(secret.span().size()), scheme);
  if (!hash) throw std::runtime_error("cannot make a password hash for unknown users");
  hash_ = std::move(*hash);
}

PasswordVerdict checkPassword(std::string_view password,
                              const std::optional<std::string>& storedHash,
                              const DecoyHash& decoy) {
  PasswordVerdict verdict = checkPassword(password, storedHash);
  // Right and Wrong have already been through a check of a real hash. The result of the extra
  // check is dropped, so even a match with the decoy cannot admit.
  if (verdict.outcome == PasswordOutcome::NoSuchUser ||
      verdict.outcome == PasswordOutcome::UnverifiableHash) {
    // Never matches anything a caller could use: the verdict stands.
    static_cast<void>(verifyPassword(password, decoy.text()));
  }
  return verdict;
}

std::string unverifiableHashNote(std::string_view whose) {
  return "the stored password hash of " + std::string(whose) +
         " is in no format this system can verify";
}

}  // namespace vantry::policy
