// The database client library: connections, queries, stored results and the
// configuration file named by KELVO_CONF.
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

class KelvoResult {
 public:
  explicit KelvoResult(std::vector<StoredRow> rows) : rows_(std::move(rows)) {}
  std::size_t numRows() const { return rows_.size(); }
  KelvoRow fetchRow() { return cursor_ < rows_.size() ? &rows_[cursor_++] : nullptr; }
  void dataSeek(std::size_t position) { cursor_ = position; }

 private:
  std::vector<StoredRow> rows_;
  std::size_t cursor_ = 0;
};

// The client library's own state: its connections, the result of the last
// select and the text of the last error.
class KelvoClient {
 public:
  std::optional<std::string> getCharConf(std::string_view section, std::string_view key);
  // The scheme of new password hashes: password_scheme in section [vantry],
  // des when the item is absent. nullopt, with the reason in getErrMsg, when
  // the file cannot be read or the value names no scheme.
  std::optional<PasswordScheme> passwordScheme();
  int connect(std::string_view host);
  int selectDB(int sock, std::string_view name);
  int query(int sock, std::string_view text);
  std::unique_ptr<KelvoResult> storeResult();
  // Runs a select whose rows are read one by one (no count, no second pass);
  // null on failure, with the error text set.
  std::unique_ptr<RowStream> streamQuery(int sock, std::string_view text);
  int begin(int sock);
  int commit(int sock);
  int rollback(int sock);
  const std::string& getErrMsg() const { return lastError_; }

  // For the setup command: the engine behind a connection.
  Engine* engine(int sock);

 private:
  std::vector<std::unique_ptr<Engine>> connections_;
  std::optional<std::vector<StoredRow>> pending_;
  std::string lastError_;
};

// The library's functions under their own names.
inline std::optional<std::string> kelvoGetCharConf(KelvoClient& c, std::string_view section,
                                                   std::string_view key) {
  return c.getCharConf(section, key);
}
inline int kelvoConnect(KelvoClient& c, std::string_view host) {
  return c.connect(host);
}
inline int kelvoSelectDB(KelvoClient& c, int sock, std::string_view name) {
  return c.selectDB(sock, name);
}
inline int kelvoQuery(KelvoClient& c, int sock, std::string_view text) {
  return c.query(sock, text);
}
inline std::unique_ptr<KelvoResult> kelvoStoreResult(KelvoClient& c) {
  return c.storeResult();
}
inline std::size_t kelvoNumRows(const KelvoResult& r) {
  return r.numRows();
}
inline KelvoRow kelvoFetchRow(KelvoResult& r) {
  return r.fetchRow();
}
inline void kelvoDataSeek(KelvoResult& r, std::size_t position) {
  r.dataSeek(position);
}
inline void kelvoFreeResult(std::unique_ptr<KelvoResult>& r) {
  r.reset();
}
inline const std::string& kelvoGetErrMsg(const KelvoClient& c) {
  return c.getErrMsg();
}

// The configuration file: KELVO_CONF, or /etc/kelvo.conf.
std::string kelvoConfigPath();

}  // namespace vantry
