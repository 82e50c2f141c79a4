// The gate's reader of the facts of a request: one connection to the
// authentication database, kept open, and the areas of each namespace
// indexed in memory (shared by the workers). A warm request costs one
// statement, whatever the number of areas, users, groups and members: it
// reads the entries of the area the index names, the membership, the stored
// hash and the version of the areas, all from one view of the data. When the
// version is not the one indexed, the areas are read anew in one read
// transaction, so a change committed before a request starts counts for it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "client/session.h"
#include "gate/area_cache.h"
#include "policy/facts.h"

namespace vantry::gate {

class Store final : public policy::FactSource {
 public:
  // `host` is the auth_host item of the configuration; the workers of one
  // daemon share `areas`.
  explicit Store(std::string host,
                 std::shared_ptr<AreaCache> areas = std::make_shared<AreaCache>());
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Connects first when there is no connection. After a failure the
  // connection is dropped, and the next read connects anew. An embedded
  // database whose file was replaced since it was opened is opened anew; one
  // whose file is gone is a failure.
  policy::ReadResult read(const policy::Lookup& lookup) override;

 private:
  struct Statements;
  struct FactRows;
  struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };

  void connect();
  void disconnect();
  std::optional<std::string> checkFile();
  std::optional<FileIdentity> fileIdentity(std::string& error) const;
  FactRows readFactRows(const policy::Lookup& lookup, const IndexedAreas* areas);
  FactRows readAreasAnew(const policy::Lookup& lookup);
  void readFacts(const policy::Lookup& lookup, policy::ReadResult& result);

  std::string host_;
  std::string file_;  // the embedded engine's database file; empty for a server
  std::shared_ptr<AreaCache> areas_;
  std::optional<Session> session_;
  std::unique_ptr<Statements> statements_;
  std::optional<FileIdentity> opened_;  // of file_ when it was opened
};

}  // namespace vantry::gate
