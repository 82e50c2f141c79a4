// A request to the management pages: the web request, with the management
// user who signs in by it and the request's one connection to the database.
#pragma once

#include <cstddef>
#include <string>

#include "client/session.h"
#include "policy/secret.h"
#include "web/request.h"

namespace vantry {

constexpr std::size_t kQueryBufSize = 2048;  // terminator included

struct ManagementRequest : Request {
  using Request::Request;

  std::string currentUser;
  policy::Secret currentPassword;
  bool signedIn = false;  // currentUser's password has been checked
  Session db;             // the request's one connection, opened by checkAuth
  std::string queryBuf;   // the last query text formatted, at most kQueryBufSize - 1 bytes
};

}  // namespace vantry
