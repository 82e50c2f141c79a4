// The gate's reader of the facts of a request: one connection to the
// authentication database, kept open, and the few statements a decision
// needs, run in one short read transaction per request so that every
// decision sees the data as it is now.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/session.h"
#include "policy/facts.h"

namespace vantry::gate {

class Store final : public policy::FactSource {
 public:
  // `host` is the auth_host item of the configuration.
  explicit Store(std::string host);
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Connects first when there is no connection. After a failure the
  // connection is dropped, and the next read connects anew.
  policy::ReadResult read(const policy::Lookup& lookup) override;

 private:
  struct Statements;

  void connect();
  void readFacts(const policy::Lookup& lookup, policy::ReadResult& result);

  std::string host_;
  std::optional<Session> session_;
  std::unique_ptr<Statements> statements_;
};

}  // namespace vantry::gate
