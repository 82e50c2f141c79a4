// The gate's reads from the authentication database: one connection, kept
// open, and the few statements a decision needs, run in one short read
// transaction per request so that every decision sees the data as it is now.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/session.h"
#include "gate/decision.h"
#include "gate/paths.h"

namespace vantry::gate {

struct Lookup {
  std::string_view ns;
  const Site* site;       // where the server routed the request; null when unknown
  std::string_view path;  // as normalizeRequestPath gives it
  std::string_view user;  // empty without credentials
};

struct Facts {
  std::optional<AreaFacts> area;          // the covering area, if any
  std::optional<std::string> storedHash;  // the user's hash; nullopt: no such user
};

enum class ReadStatus { Ok, UnknownNamespace, DatabaseFailure };

struct ReadResult {
  ReadStatus status = ReadStatus::DatabaseFailure;
  Facts facts;
  std::string error;  // the database's text, on a failure
};

class Store {
 public:
  // `host` is the auth_host item of the configuration.
  explicit Store(std::string host);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Connects first when there is no connection. After a failure the
  // connection is dropped, and the next read connects anew.
  ReadResult read(const Lookup& lookup);

 private:
  struct Statements;

  void connect();
  void readFacts(const Lookup& lookup, ReadResult& result);

  std::string host_;
  std::optional<Session> session_;
  std::unique_ptr<Statements> statements_;
};

}  // namespace vantry::gate
