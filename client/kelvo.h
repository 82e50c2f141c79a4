// The database client library: connections, queries, stored results and the
// configuration file named by KELVO_CONF. The system reaches its data only
// through the kelvo* functions below; client/session.h builds the one way a
// program talks to its database on them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/engine.h"
#include "client/passwords.h"

namespace vantry {

using KelvoRow = const StoredRow*;  // null after the last row

// The stored rows of one select, with a cursor.
class KelvoResult {
 public:
  explicit KelvoResult(std::vector<StoredRow> rows) : rows_(std::move(rows)) {}

 private:
  friend std::size_t kelvoNumRows(const KelvoResult& result);
  friend KelvoRow kelvoFetchRow(KelvoResult& result);
  friend void kelvoDataSeek(KelvoResult& result, std::size_t position);

  std::vector<StoredRow> rows_;
  std::size_t cursor_ = 0;
};

// The library's own state: its connections, the result of the last select
// and the text of the last error.
class KelvoClient {
 private:
  friend std::optional<std::string> kelvoGetCharConf(KelvoClient& kelvo, std::string_view section,
                                                     std::string_view key);
  friend std::optional<PasswordScheme> kelvoPasswordScheme(KelvoClient& kelvo);
  friend int kelvoConnect(KelvoClient& kelvo, std::string_view host);
  friend int kelvoSelectDB(KelvoClient& kelvo, int sock, std::string_view name);
  friend int kelvoCreateDB(KelvoClient& kelvo, int sock, std::string_view name);
  friend int kelvoQuery(KelvoClient& kelvo, int sock, std::string_view text);
  friend std::unique_ptr<KelvoResult> kelvoStoreResult(KelvoClient& kelvo);
  friend std::unique_ptr<RowStream> kelvoStreamQuery(KelvoClient& kelvo, int sock,
                                                     std::string_view text);
  friend int kelvoBegin(KelvoClient& kelvo, int sock);
  friend int kelvoBeginRead(KelvoClient& kelvo, int sock);
  friend int kelvoCommit(KelvoClient& kelvo, int sock);
  friend int kelvoRollback(KelvoClient& kelvo, int sock);
  friend const std::string& kelvoGetErrMsg(const KelvoClient& kelvo);
  friend Engine* kelvoEngine(KelvoClient& kelvo, int sock);

  std::vector<std::unique_ptr<Engine>> connections_;
  std::optional<std::vector<StoredRow>> pending_;
  std::string lastError_;
};

// The item `key` of section [section] of the configuration file; nullopt,
// with the reason in kelvoGetErrMsg, when the file or the item is missing.
std::optional<std::string> kelvoGetCharConf(KelvoClient& kelvo, std::string_view section,
                                            std::string_view key);
// The scheme of new password hashes: password_scheme in section [vantry],
// des when the item is absent. nullopt, with the reason in kelvoGetErrMsg,
// when the file cannot be read or the value names no scheme.
std::optional<PasswordScheme> kelvoPasswordScheme(KelvoClient& kelvo);

// Connects to `host`, an absolute folder (the embedded engine) or a
// postgresql:// URI; the connection's handle, negative on failure.
int kelvoConnect(KelvoClient& kelvo, std::string_view host);
// Opens database `name` on the connection; negative on failure.
int kelvoSelectDB(KelvoClient& kelvo, int sock, std::string_view name);
// As kelvoSelectDB, for the setup command: an embedded database that does
// not exist yet is created.
int kelvoCreateDB(KelvoClient& kelvo, int sock, std::string_view name);

// Sends a text of the query dialect; negative on failure. The rows of a
// select wait for kelvoStoreResult.
int kelvoQuery(KelvoClient& kelvo, int sock, std::string_view text);
// The rows of the select just sent; null, with the error text set, when
// there are none to take.
std::unique_ptr<KelvoResult> kelvoStoreResult(KelvoClient& kelvo);
// Runs a select whose rows are read one by one (no count, no second pass);
// null on failure, with the error text set.
std::unique_ptr<RowStream> kelvoStreamQuery(KelvoClient& kelvo, int sock, std::string_view text);

std::size_t kelvoNumRows(const KelvoResult& result);
KelvoRow kelvoFetchRow(KelvoResult& result);
void kelvoDataSeek(KelvoResult& result, std::size_t position);
inline void kelvoFreeResult(std::unique_ptr<KelvoResult>& result) {
  result.reset();
}

// A transaction that writes (it takes the write lock at once where the
// engine has one), one that only reads from one consistent view of the data,
// and their ends; each negative on failure.
int kelvoBegin(KelvoClient& kelvo, int sock);
int kelvoBeginRead(KelvoClient& kelvo, int sock);
int kelvoCommit(KelvoClient& kelvo, int sock);
int kelvoRollback(KelvoClient& kelvo, int sock);

const std::string& kelvoGetErrMsg(const KelvoClient& kelvo);

// The engine behind a connection, for what the dialect does not say: the
// schema, and statements that a long-lived connection runs again and again.
// Null, with the error text set, for a handle that names no connection.
Engine* kelvoEngine(KelvoClient& kelvo, int sock);

// The configuration file: KELVO_CONF, or /etc/kelvo.conf.
std::string kelvoConfigPath();

}  // namespace vantry
