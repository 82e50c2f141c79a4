// Privilege bits of perms.level and the credential and privilege check.
#pragma once

#include <string_view>

#include "client/passwords.h"
#include "web/request.h"

namespace vantry {

constexpr int PRIV_USER = 0x01;
constexpr int PRIV_AREA = 0x02;
constexpr int PRIV_GROUP = 0x04;
constexpr int PRIV_MEMBER = 0x08;
constexpr int PRIV_PRIV = 0x10;
constexpr int PRIV_NAMESPACE = 0x20;
constexpr int PRIV_ANY = 0xff;  // any perms row of the namespace, level 0 too

constexpr std::size_t kCredentialsBufSize = kSignInCredentialsMax + 1;  // terminator included
constexpr std::size_t kMessageBufSize = 160;                            // terminator included

struct Credentials {
  std::string user;
  std::string password;
};

// Splits decoded Basic credentials "user:password"; nullopt when a part is
// missing or empty.
std::optional<Credentials> splitCredentials(std::string_view decoded);

// Checks the request's credentials against the management users and the
// privilege `mask` in rq.currentNamespace; opens rq.dbSock. Returns only when
// the check passed; every failure ends the request.
void checkAuth(Request& rq, int mask);

// The privilege check again, inside the transaction of an action: the
// current user's perms row is read, and locked where the engine locks rows,
// so that the check still holds when the action commits (a namespace deleted
// meanwhile takes its perms rows with it). A row gone or changed since
// checkAuth ends the request with the error page.
void recheckPrivilege(Request& rq, int mask);

// Opens rq.dbSock on the configured database, or ends the request with the
// error page.
void openDatabase(Request& rq);

// The scheme of new password hashes, from the configuration file; an unknown
// setting ends the request with the error page.
PasswordScheme configuredPasswordScheme(Request& rq);

// perms.level read as a decimal number.
int parseLevel(std::string_view text);

}  // namespace vantry
