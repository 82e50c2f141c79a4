// The rules that keep management rights where they were given, in one place.
//
// A full administrator holds every privilege bit over SuperUser; he may do
// everything and counts as holding every bit in every namespace and as
// administering every group. Anyone else passes on only the bits he holds in
// a namespace, and changes or removes no management user who holds a bit he
// lacks, or who administers a group that he does not administer. No action
// leaves the database without a full administrator who can sign in. A name
// that a row grants to must exist when the row is made.
//
// Every function here reads inside the action's transaction, with the rows
// it relies on locked where the engine locks rows, so that what it checked
// still holds when the action commits. Each refusal ends the request with the
// error page; the transaction then rolls back and nothing has changed.
#pragma once

#include <span>
#include <string_view>

#include "access/management_request.h"
#include "client/names.h"

namespace vantry {

bool isFullAdministrator(ManagementRequest& rq, std::string_view uname);

// Granting `level` over namespace `ns`: only bits that the current user holds
// there himself.
void refuseGrantBeyondOwn(ManagementRequest& rq, std::string_view ns, int level);

// Changing or removing management user `target`: refused when he holds, in
// any namespace, a bit that the current user lacks there, or administers a
// group that the current user does not administer.
void refuseChangeOfStronger(ManagementRequest& rq, std::string_view target);

// Run after an action's changes: refused when no management user who can sign
// in holds every bit over SuperUser any more.
void refuseLockOut(ManagementRequest& rq);

// Names that rows are about to grant to. Each must exist now:
// management users (administrators of a namespace),
void requireManagementUsers(ManagementRequest& rq, std::span<const std::string_view> names);
// management users (a users row in SuperUser) holding the member bit in the
// current namespace (administrators of its groups),
void requireGroupAdministrators(ManagementRequest& rq, std::span<const std::string_view> names);
// users of the current namespace (members of its groups),
void requireNamespaceUsers(ManagementRequest& rq, std::span<const std::string_view> names);
// a group of the current namespace, or `alsoAccepted` (the public, and on an
// edit the group that the entry names already).
void requireGroup(ManagementRequest& rq, std::string_view group,
                  std::span<const std::string_view> alsoAccepted);

}  // namespace vantry
