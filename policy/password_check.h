// The one check of a password against the hash stored for its user, with
// what it found: the management sign-in, the gate and its explain command
// use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "client/passwords.h"

namespace vantry::policy {

enum class PasswordOutcome { NoSuchUser, Right, Wrong, UnverifiableHash };

struct PasswordVerdict {
  PasswordOutcome outcome;

  bool right() const { return outcome == PasswordOutcome::Right; }
  // Why, in a few words: "no such user", "the password is right", "the
  // password is wrong", "the stored hash is in no format this system can
  // verify".
  std::string_view reason() const;
};

// `storedHash` is nullopt when the user does not exist. A stored text in no
// format that can be checked never matches. Compares in constant time; safe
// to call from several threads at once.
PasswordVerdict checkPassword(std::string_view password,
                              const std::optional<std::string>& storedHash);

// A hash of a random secret in the scheme of new passwords, made once. A
// password checked against it costs what a wrong password of a user of that
// scheme costs.
class DecoyHash {
 public:
  // Throws std::runtime_error when no hash can be made.
  explicit DecoyHash(PasswordScheme scheme);

  const std::string& text() const { return hash_; }

 private:
  std::string hash_;
};

// As above, but a user without a verifiable stored hash (none at all, or a
// text that is no hash) costs the time of a check against `decoy`, so that
// how long a refusal takes does not tell which names exist. The verdict is
// the same as above.
PasswordVerdict checkPassword(std::string_view password,
                              const std::optional<std::string>& storedHash, const DecoyHash& decoy);

// The operator's note on a hash that cannot be checked: "the stored password
// hash of WHOSE is in no format this system can verify".
std::string unverifiableHashNote(std::string_view whose);

}  // namespace vantry::policy
