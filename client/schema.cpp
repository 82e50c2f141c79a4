#include "client/schema.h"

#include "client/engine.h"

namespace vantry {
namespace {

// %T and %I are replaced by the engine's text and integer types.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  namespace %T NOT NULL,
  uname %T NOT NULL,
  passwd %T NOT NULL,
  full_name %T NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX IF NOT EXISTS users_namespace_uname ON users (namespace, uname);
CREATE INDEX IF NOT EXISTS users_uname ON users (uname);

CREATE TABLE IF NOT EXISTS perms (
  namespace %T NOT NULL,
  uname %T NOT NULL,
  level %I NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS perms_uname_namespace ON perms (uname, namespace);
DROP INDEX IF EXISTS perms_namespace_uname;
CREATE UNIQUE INDEX IF NOT EXISTS perms_namespace_uname_unique ON perms (namespace, uname);

CREATE TABLE IF NOT EXISTS namespaces (
  namespace %T NOT NULL,
  descr %T NOT NULL DEFAULT ''
);
CREATE UNIQUE INDEX IF NOT EXISTS namespaces_namespace ON namespaces (namespace);

CREATE TABLE IF NOT EXISTS "groups" (
  "group" %T NOT NULL,
  descr %T NOT NULL DEFAULT '',
  namespace %T NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS groups_namespace_group ON "groups" (namespace, "group");

CREATE TABLE IF NOT EXISTS group_admin (
  "group" %T NOT NULL,
  uname %T NOT NULL,
  namespace %T NOT NULL
);
CREATE INDEX IF NOT EXISTS group_admin_namespace_group ON group_admin (namespace, "group");
CREATE INDEX IF NOT EXISTS group_admin_uname ON group_admin (uname, namespace);
CREATE UNIQUE INDEX IF NOT EXISTS group_admin_unique ON group_admin (namespace, "group", uname);

CREATE TABLE IF NOT EXISTS group_members (
  namespace %T NOT NULL,
  "group" %T NOT NULL,
  uname %T NOT NULL
);
CREATE INDEX IF NOT EXISTS group_members_namespace_group ON group_members (namespace, "group");
CREATE INDEX IF NOT EXISTS group_members_namespace_uname ON group_members (namespace, uname);
CREATE UNIQUE INDEX IF NOT EXISTS group_members_unique ON group_members (namespace, "group", uname);

CREATE TABLE IF NOT EXISTS areas (
  name %T NOT NULL,
  url %T NOT NULL DEFAULT '',
  namespace %T NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS areas_namespace_name ON areas (namespace, name);

CREATE TABLE IF NOT EXISTS area_acl (
  name %T NOT NULL,
  "offset" %I NOT NULL,
  "group" %T NOT NULL,
  acl %T NOT NULL DEFAULT '',
  namespace %T NOT NULL
);
CREATE INDEX IF NOT EXISTS area_acl_namespace_name ON area_acl (namespace, name, "offset");
)sql";

}  // namespace

std::string schemaScript(bool serverEngine) {
  std::string_view textType = serverEngine ? "TEXT COLLATE \"C\"" : "TEXT";
  // SQLite's integers have 64 bits; the server's INTEGER only 32.
  std::string_view integerType = serverEngine ? "BIGINT" : "INTEGER";
  std::string script;
  for (std::size_t i = 0; i < kSchema.size(); ++i) {
    if (kSchema.compare(i, 2, "%T") == 0 || kSchema.compare(i, 2, "%I") == 0) {
      script += kSchema[i + 1] == 'T' ? textType : integerType;
      ++i;
    } else {
      script += kSchema[i];
    }
  }
  return script;
}

bool createSchema(Engine& engine, bool serverEngine) {
  if (!serverEngine && !engine.executeScript("PRAGMA journal_mode=WAL")) return false;
  return engine.executeScript(schemaScript(serverEngine));
}

}  // namespace vantry
