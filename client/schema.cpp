#include "client/schema.h"

#include "client/engine.h"

namespace vantry {
namespace {

// %T, %I and %K are replaced by the engine's text and integer types and its
// generated key.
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

CREATE TABLE IF NOT EXISTS account_failures (
  namespace %T NOT NULL,
  uname %T NOT NULL,
  address %T NOT NULL,
  failures %I NOT NULL DEFAULT 0,
  window_start %I NOT NULL DEFAULT 0,
  blocked_until %I NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS account_failures_key ON account_failures (namespace, uname, address);

CREATE TABLE IF NOT EXISTS audit_log (
  id %K,
  at %T NOT NULL,
  actor %T NOT NULL,
  os_user %T NOT NULL DEFAULT '',
  address %T NOT NULL DEFAULT '',
  namespace %T NOT NULL DEFAULT '',
  action %T NOT NULL,
  uname %T NOT NULL DEFAULT '',
  "group" %T NOT NULL DEFAULT '',
  area %T NOT NULL DEFAULT '',
  target %T NOT NULL DEFAULT '',
  new_name %T NOT NULL DEFAULT '',
  added %T NOT NULL DEFAULT '',
  removed %T NOT NULL DEFAULT '',
  level_before %I,
  level_after %I,
  password_set %I NOT NULL DEFAULT 0,
  detail %T NOT NULL DEFAULT '',
  outcome %T NOT NULL,
  reason %T NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS audit_log_at ON audit_log (at, id);

CREATE TABLE IF NOT EXISTS signin_failures (
  address %T NOT NULL,
  uname %T NOT NULL,
  failures %I NOT NULL DEFAULT 0,
  first_at %I NOT NULL,
  blocked_until %I NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS signin_failures_pair ON signin_failures (address, uname);
CREATE INDEX IF NOT EXISTS signin_failures_first_at ON signin_failures (first_at);
)sql";

// A number that changes with every change to the areas, read by the gate to
// know whether the areas it indexed in memory are still those stored. It
// starts at random, so that another database put in this one's place (a
// restore) hardly ever shows a number the gate has seen.
constexpr std::string_view kAreasVersionTable = R"sql(
CREATE TABLE IF NOT EXISTS areas_version (
  one %I PRIMARY KEY,
  version %I NOT NULL
);
)sql";

constexpr std::string_view kSqliteAreasVersion = R"sql(
INSERT INTO areas_version (one, version) VALUES (1, abs(random() % 1000000000000000))
  ON CONFLICT DO NOTHING;
CREATE TRIGGER IF NOT EXISTS areas_version_insert AFTER INSERT ON areas
  BEGIN UPDATE areas_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS areas_version_update AFTER UPDATE ON areas
  BEGIN UPDATE areas_version SET version = version + 1; END;
CREATE TRIGGER IF NOT EXISTS areas_version_delete AFTER DELETE ON areas
  BEGIN UPDATE areas_version SET version = version + 1; END;
)sql";

// Once per statement, after it: the row of the version is locked after the
// rows of the areas, as a change that locked an area's row first (an edit)
// takes them; before, a delete waiting for that area would hold the version
// the edit needs, a deadlock.
constexpr std::string_view kPostgresAreasVersion = R"sql(
INSERT INTO areas_version (one, version) VALUES (1, floor(random() * 1e15)::bigint)
  ON CONFLICT DO NOTHING;
CREATE OR REPLACE FUNCTION areas_version_bump() RETURNS trigger LANGUAGE plpgsql AS
  $$BEGIN UPDATE areas_version SET version = version + 1; RETURN NULL; END$$;
DROP TRIGGER IF EXISTS areas_version_bump ON areas;
CREATE TRIGGER areas_version_bump AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON areas
  FOR EACH STATEMENT EXECUTE FUNCTION areas_version_bump();
)sql";

// The gate's query as a function: the server keeps its plan for each of its
// connections, where a query sent as text is planned at each request, which
// costs more than running it. Nothing of it outlives a transaction on the
// client's side, so it works through a pooler in transaction mode.
constexpr std::string_view kPostgresGateFacts = R"sql(
DROP FUNCTION IF EXISTS vantry_gate_facts(text, text, text);
CREATE FUNCTION vantry_gate_facts(p_namespace text, p_area text, p_user text)
  RETURNS TABLE (facts_version bigint, namespace_count bigint, stored_hash text,
    entry_offset bigint, entry_group text, entry_acl text, group_count bigint,
    member_count bigint)
  LANGUAGE plpgsql STABLE AS $$BEGIN RETURN QUERY )sql";

}  // namespace

std::string gateFactsQuery(std::string_view ns, std::string_view area, std::string_view user,
                           bool versioned) {
  std::string q;
  q += "SELECT ";
  q += versioned ? "v.version" : "NULL";
  q += ", (SELECT count(*) FROM namespaces n WHERE n.namespace = " + std::string(ns) + ")";
  q += ", (SELECT '=' || u.passwd FROM users u WHERE u.namespace = " + std::string(ns) +
       " AND u.uname = " + std::string(user) + ")";
  q += ", e.\"offset\", e.\"group\", e.acl";
  q += ", (SELECT count(*) FROM \"groups\" g WHERE g.namespace = e.namespace"
       " AND g.\"group\" = e.\"group\")";
  q += ", (SELECT count(*) FROM group_members m WHERE m.namespace = e.namespace"
       " AND m.\"group\" = e.\"group\" AND m.uname = " +
       std::string(user) + ")";
  q += " FROM (SELECT 1 AS one) d";
  if (versioned) q += " LEFT JOIN areas_version v ON v.one = d.one";
  q += " LEFT JOIN area_acl e ON e.namespace = " + std::string(ns) +
       " AND e.name = " + std::string(area);
  q += " ORDER BY e.\"offset\", e.\"group\", e.acl";
  return q;
}

std::string schemaScript(bool serverEngine) {
  std::string_view textType = serverEngine ? "TEXT COLLATE \"C\"" : "TEXT";
  // SQLite's integers have 64 bits; the server's INTEGER only 32.
  std::string_view integerType = serverEngine ? "BIGINT" : "INTEGER";
  // The audit log's rows are kept in the order they were written.
  std::string_view keyType =
      serverEngine ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY";
  std::string script;
  for (std::string_view part : {kSchema, kAreasVersionTable}) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      std::string_view code = i + 1 < part.size() ? part.substr(i, 2) : "";
      if (code == "%T" || code == "%I" || code == "%K") {
        script += code == "%T" ? textType : code == "%I" ? integerType : keyType;
        ++i;
      } else {
        script += part[i];
      }
    }
  }
  if (serverEngine) {
    script += kPostgresAreasVersion;
    script += kPostgresGateFacts;
    script += gateFactsQuery("p_namespace", "p_area", "p_user", true);
    script += "; END$$;\n";
  } else {
    script += kSqliteAreasVersion;
  }
  return script;
}

bool createSchema(Engine& engine, bool serverEngine) {
  if (!serverEngine && !engine.executeScript("PRAGMA journal_mode=WAL")) return false;
  return engine.executeScript(schemaScript(serverEngine));
}

}  // namespace vantry
