// The credential and privilege check.
#pragma once

#include <string_view>

#include "access/management_request.h"
#include "client/names.h"
#include "client/passwords.h"

namespace vantry {

// The mask that any perms row of the namespace passes, level 0 too; the
// privilege bits are in client/names.h.
constexpr int PRIV_ANY = 0xff;

constexpr std::size_t kMessageBufSize = 160;  // terminator included

// Checks the request's credentials against the management users and the
// privilege `mask` in rq.currentNamespace; opens rq.db. Returns only when
// the check passed; every failure ends the request.
void checkAuth(ManagementRequest& rq, int mask);

// The privilege check again, inside the transaction of an action: the
// current user's perms row is read, and locked where the engine locks rows,
// so that the check still holds when the action commits (a namespace deleted
// meanwhile takes its perms rows with it). A row gone or changed since
// checkAuth ends the request with the error page.
void recheckPrivilege(ManagementRequest& rq, int mask);

// Opens rq.db on the configured database, or ends the request with the
// error page.
void openDatabase(ManagementRequest& rq);

// The scheme of new password hashes, from the configuration file; an unknown
// setting ends the request with the error page.
PasswordScheme configuredPasswordScheme(ManagementRequest& rq);

}  // namespace vantry
