/*
 * Feeds query texts of a small SQL-like dialect to translateQuery and translateTemplate and
 * compares the SQL, parameters, statement kind, row lock or error message that comes back. The
 * expected results are mostly tables of literals: templates pass through fill, which puts in
 * escaped sample values, and expectTranslation then checks the result against the unescaped
 * samples A, B and C. Literals leave the query as parameters and names come back in double quotes,
 * so a column called group, a reserved word in SQL, can still be used. The sample constants,
 * kEscaped and the tables depend on one another by order, so a sample changed in one place must be
 * changed in the others too.
 */
#include "client/dialect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "client/query_text.h"
#include "web/codecs.h"

namespace vantry {
namespace {

// Values as they stand in a query text after escaping, and what they must
// come back as.
constexpr std::string_view kEscaped[] = {R"(O\'Brien \[x\])", R"(a\\b)", "\\^caf\xC3\xA9 \\$5"};
// The unescaped form of kEscaped[0]: the backslashes before the apostrophe and both brackets are
// gone. These three strings must stand above kTemplates, because objects in one source file are
// initialised from top to bottom and the table copies them.
const std::string A = "O'Brien [x]";
// The unescaped form of kEscaped[1]: the two backslashes there stand for the single one here. The
// C++ escape also doubles it, so the value is three bytes long.
const std::string B = "a\\b";
// The unescaped form of kEscaped[2], with two bytes of UTF-8 that pass through as they are. The $5
// at its end looks like a numbered placeholder, but it belongs to the value and must turn up in
// the parameters, not in the SQL.
const std::string C = "^caf\xC3\xA9 $5";
// Kept as text because fill pastes it into the query. The expected parameter is the integer 42, so
// the tables write std::int64_t{42} wherever a template has %d.
constexpr std::string_view kNumber = "42";

// Fills every %s with the escaped samples in turn and every %d with kNumber,
// the way the pages format their query templates.
std::string fill(std::string_view query) {
  // Each call starts again at the first sample, so a template's expected parameters begin with A
  // at its first %s, whatever was filled before it.
  std::string filled;
  std::size_t nextText = 0;
  for (std::size_t i = 0; i < query.size(); ++i) {
    // At the last byte substr gives a view of one character, which equals neither code, so a
    // percent sign at the very end is copied and nothing is read past the text.
    if (query.substr(i, 2) == "%s") {
      // The samples go round in the order A, B, C, A. With four %s the insert into users therefore
      // expects {A, B, C, A}. The sample is already escaped and the template brings its own
      // apostrophes.
      filled += kEscaped[nextText++ % std::size(kEscaped)];
      // Steps over the s; the loop's own increment then moves on to the byte after the code.
      ++i;
    } else if (query.substr(i, 2) == "%d") {
      // A number does not use up a text sample. The insert into area_acl has the codes %s, %d, %s,
      // %s, %s and so expects A, 42, B, C, A.
      filled += kNumber;
      ++i;
    } else {
      filled += query[i];
    }
  }
  return filled;
}

// Lets one expected text serve both placeholder styles: with '$' the text "uname" = ?1 becomes
// "uname" = $1. It works on its own copy, so the table entry stays as it was for the next prefix.
std::string withPrefix(std::string sql, char prefix) {
  for (char& c : sql) {
    // Replaces question marks wherever they stand. That is right only while the expected SQL uses
    // them for nothing but placeholders, so a new entry must not have one in a table or column
    // name.
    if (c == '?') c = prefix;
  }
  return sql;
}

// One query that must be accepted, with its translation. Statement kind and row lock are not part
// of it: a template ending in "for share" lists SQL without that ending, and the lock is checked
// by a test of its own.
struct Accepted {
  // In kTemplates this is a format with %s and %d that must go through fill first; in kOtherForms
  // it is a finished query. The view owns nothing, which is fine for the string literals of the
  // tables.
  std::string_view query;
  std::string_view sql;  // written with '?' placeholders
  // In placeholder order, so the first element belongs to ?1. Literals fixed in the query count
  // too: the template with namespace = 'SuperUser' expects {A, "SuperUser"}. Text and integer are
  // different kinds of parameter, so '42' in apostrophes would not match std::int64_t{42}.
  std::vector<QueryParam> params;
};

// Every query template the pages and the gate send.
const std::vector<Accepted> kTemplates = {
    {R"(select passwd from users where uname = '%s' and namespace = 'SuperUser')",
     R"(SELECT "passwd" FROM "users" WHERE "uname" = ?1 AND "namespace" = ?2)",
     {A, "SuperUser"}},
    {R"(select level, namespace from perms where uname = '%s')",
     R"(SELECT "level", "namespace" FROM "perms" WHERE "uname" = ?1)",
     {A}},
    {R"(select namespace from perms where uname='%s' order by namespace)",
     R"(SELECT "namespace" FROM "perms" WHERE "uname" = ?1 ORDER BY "namespace")",
     {A}},
    {R"(select uname from users where namespace='%s' order by uname)",
     R"(SELECT "uname" FROM "users" WHERE "namespace" = ?1 ORDER BY "uname")",
     {A}},
    {R"(select level from perms where uname='%s' and namespace='%s')",
     R"(SELECT "level" FROM "perms" WHERE "uname" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select full_name from users where uname='%s' and namespace='%s')",
     R"(SELECT "full_name" FROM "users" WHERE "uname" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select full_name,passwd from users where uname='%s' and namespace = '%s')",
     R"(SELECT "full_name", "passwd" FROM "users" WHERE "uname" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(insert into users (namespace,uname,passwd,full_name) values ('%s','%s','%s','%s'))",
     R"(INSERT INTO "users" ("namespace", "uname", "passwd", "full_name") VALUES (?1, ?2, ?3, ?4))",
     {A, B, C, A}},
    {R"(delete from users where uname='%s' and namespace='%s')",
     R"(DELETE FROM "users" WHERE "uname" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(delete from perms where namespace='%s' and uname='%s')",
     R"(DELETE FROM "perms" WHERE "namespace" = ?1 AND "uname" = ?2)",
     {A, B}},
    {R"(insert into users (namespace,uname,passwd,full_name) values ('%s','%s', '%s', '%s'))",
     R"(INSERT INTO "users" ("namespace", "uname", "passwd", "full_name") VALUES (?1, ?2, ?3, ?4))",
     {A, B, C, A}},
    {R"(select uname from users where namespace='SuperUser' order by uname)",
     R"(SELECT "uname" FROM "users" WHERE "namespace" = ?1 ORDER BY "uname")",
     {"SuperUser"}},
    {R"(select full_name from users where uname='%s')",
     R"(SELECT "full_name" FROM "users" WHERE "uname" = ?1)",
     {A}},
    {R"(select namespace, level from perms where uname='%s')",
     R"(SELECT "namespace", "level" FROM "perms" WHERE "uname" = ?1)",
     {A}},
    {R"(select namespace from perms where uname='%s')",
     R"(SELECT "namespace" FROM "perms" WHERE "uname" = ?1)",
     {A}},
    {R"(select level from perms where namespace='%s' and uname='%s')",
     R"(SELECT "level" FROM "perms" WHERE "namespace" = ?1 AND "uname" = ?2)",
     {A, B}},
    {R"(update perms set level=%d where namespace='%s' and uname='%s')",
     R"(UPDATE "perms" SET "level" = ?1 WHERE "namespace" = ?2 AND "uname" = ?3)",
     {std::int64_t{42}, A, B}},
    {R"(select namespace from namespaces order by namespace)",
     R"(SELECT "namespace" FROM "namespaces" ORDER BY "namespace")",
     {}},
    {R"(select descr from namespaces where namespace='%s')",
     R"(SELECT "descr" FROM "namespaces" WHERE "namespace" = ?1)",
     {A}},
    {R"(select uname from perms where namespace='%s')",
     R"(SELECT "uname" FROM "perms" WHERE "namespace" = ?1)",
     {A}},
    {R"(select uname from users where namespace='SuperUser')",
     R"(SELECT "uname" FROM "users" WHERE "namespace" = ?1)",
     {"SuperUser"}},
    {R"(select uname from users where namespace='%s')",
     R"(SELECT "uname" FROM "users" WHERE "namespace" = ?1)",
     {A}},
    {R"(insert into namespaces (namespace,descr)values('%s','%s'))",
     R"(INSERT INTO "namespaces" ("namespace", "descr") VALUES (?1, ?2))",
     {A, B}},
    {R"(insert into perms (namespace,uname,level)values('%s','%s',0))",
     R"(INSERT INTO "perms" ("namespace", "uname", "level") VALUES (?1, ?2, ?3))",
     {A, B, std::int64_t{0}}},
    {R"(delete from namespaces where namespace='%s')",
     R"(DELETE FROM "namespaces" WHERE "namespace" = ?1)",
     {A}},
    {R"(delete from perms where namespace='%s')",
     R"(DELETE FROM "perms" WHERE "namespace" = ?1)",
     {A}},
    {R"(delete from users where namespace='%s')",
     R"(DELETE FROM "users" WHERE "namespace" = ?1)",
     {A}},
    {R"(delete from areas where namespace='%s')",
     R"(DELETE FROM "areas" WHERE "namespace" = ?1)",
     {A}},
    {R"(delete from groups where namespace='%s')",
     R"(DELETE FROM "groups" WHERE "namespace" = ?1)",
     {A}},
    {R"(update users set namespace='%s' where namespace='%s')",
     R"(UPDATE "users" SET "namespace" = ?1 WHERE "namespace" = ?2)",
     {A, B}},
    {R"(update perms set namespace='%s' where namespace='%s')",
     R"(UPDATE "perms" SET "namespace" = ?1 WHERE "namespace" = ?2)",
     {A, B}},
    {R"(update areas set namespace='%s' where namespace='%s')",
     R"(UPDATE "areas" SET "namespace" = ?1 WHERE "namespace" = ?2)",
     {A, B}},
    {R"(update group_members set namespace='%s' where namespace='%s')",
     R"(UPDATE "group_members" SET "namespace" = ?1 WHERE "namespace" = ?2)",
     {A, B}},
    {R"(update groups set namespace='%s' where namespace='%s')",
     R"(UPDATE "groups" SET "namespace" = ?1 WHERE "namespace" = ?2)",
     {A, B}},
    {R"(update group_admin set namespace='%s' where namespace='%s')",
     R"(UPDATE "group_admin" SET "namespace" = ?1 WHERE "namespace" = ?2)",
     {A, B}},
    {R"(insert into perms (namespace,uname,level) values ('%s','%s',0))",
     R"(INSERT INTO "perms" ("namespace", "uname", "level") VALUES (?1, ?2, ?3))",
     {A, B, std::int64_t{0}}},
    {R"(select name from areas where namespace='%s' order by name)",
     R"(SELECT "name" FROM "areas" WHERE "namespace" = ?1 ORDER BY "name")",
     {A}},
    {R"(select url from areas where name='%s' and namespace = '%s')",
     R"(SELECT "url" FROM "areas" WHERE "name" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select offset,group,acl from area_acl where name='%s' and namespace='%s' order by offset)",
     R"(SELECT "offset", "group", "acl" FROM "area_acl" WHERE "name" = ?1 AND "namespace" = ?2 ORDER BY "offset")",
     {A, B}},
    {R"(select group from groups where namespace='%s' order by group)",
     R"(SELECT "group" FROM "groups" WHERE "namespace" = ?1 ORDER BY "group")",
     {A}},
    {R"(select url from areas where name='%s' and namespace='%s')",
     R"(SELECT "url" FROM "areas" WHERE "name" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select offset,group,acl from area_acl where name='%s' and namespace = '%s' order by offset)",
     R"(SELECT "offset", "group", "acl" FROM "area_acl" WHERE "name" = ?1 AND "namespace" = ?2 ORDER BY "offset")",
     {A, B}},
    {R"(insert into area_acl (name,offset,group,acl,namespace)values('%s',%d,'%s','%s','%s'))",
     R"(INSERT INTO "area_acl" ("name", "offset", "group", "acl", "namespace") VALUES (?1, ?2, ?3, ?4, ?5))",
     {A, std::int64_t{42}, B, C, A}},
    {R"(insert into areas (name,url,namespace)values('%s','%s','%s'))",
     R"(INSERT INTO "areas" ("name", "url", "namespace") VALUES (?1, ?2, ?3))",
     {A, B, C}},
    {R"(delete from areas where name='%s' and namespace='%s')",
     R"(DELETE FROM "areas" WHERE "name" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(delete from area_acl where name='%s' and namespace='%s')",
     R"(DELETE FROM "area_acl" WHERE "name" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(delete from areas where name='%s' and namespace = '%s')",
     R"(DELETE FROM "areas" WHERE "name" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select groups.descr,group_admin.uname from groups, group_admin where groups.group = '%s' and group_admin.group = '%s' and groups.namespace='%s' and group_admin.namespace='%s' order by group_admin.uname)",
     R"(SELECT "groups"."descr", "group_admin"."uname" FROM "groups", "group_admin" WHERE "groups"."group" = ?1 AND "group_admin"."group" = ?2 AND "groups"."namespace" = ?3 AND "group_admin"."namespace" = ?4 ORDER BY "group_admin"."uname")",
     {A, B, C, A}},
    {R"(select uname,level from perms where level>0 and namespace='%s' order by uname)",
     R"(SELECT "uname", "level" FROM "perms" WHERE "level" > ?1 AND "namespace" = ?2 ORDER BY "uname")",
     {std::int64_t{0}, A}},
    {R"(select descr from groups where group ='%s' and namespace='%s')",
     R"(SELECT "descr" FROM "groups" WHERE "group" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select uname from group_admin where group='%s' and namespace='%s')",
     R"(SELECT "uname" FROM "group_admin" WHERE "group" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select uname,level from perms where level > 0 and namespace='%s')",
     R"(SELECT "uname", "level" FROM "perms" WHERE "level" > ?1 AND "namespace" = ?2)",
     {std::int64_t{0}, A}},
    {R"(select group from groups where group='%s' and namespace='%s')",
     R"(SELECT "group" FROM "groups" WHERE "group" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(insert into groups(group,descr,namespace)values('%s','%s','%s'))",
     R"(INSERT INTO "groups" ("group", "descr", "namespace") VALUES (?1, ?2, ?3))",
     {A, B, C}},
    {R"(insert into group_admin(group,uname,namespace)values('%s','%s','%s'))",
     R"(INSERT INTO "group_admin" ("group", "uname", "namespace") VALUES (?1, ?2, ?3))",
     {A, B, C}},
    {R"(delete from groups where group='%s' and namespace='%s')",
     R"(DELETE FROM "groups" WHERE "group" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(delete from group_admin where group='%s' and namespace='%s')",
     R"(DELETE FROM "group_admin" WHERE "group" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select descr from groups where group='%s' and namespace='%s')",
     R"(SELECT "descr" FROM "groups" WHERE "group" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(insert into groups (group,descr,namespace) values ('%s','%s','%s'))",
     R"(INSERT INTO "groups" ("group", "descr", "namespace") VALUES (?1, ?2, ?3))",
     {A, B, C}},
    {R"(update group_admin set group='%s' where group='%s' and namespace='%s')",
     R"(UPDATE "group_admin" SET "group" = ?1 WHERE "group" = ?2 AND "namespace" = ?3)",
     {A, B, C}},
    {R"(delete from group_admin where uname='%s' and group = '%s' and namespace='%s')",
     R"(DELETE FROM "group_admin" WHERE "uname" = ?1 AND "group" = ?2 AND "namespace" = ?3)",
     {A, B, C}},
    {R"(select group from group_admin where uname='%s' and namespace='%s' order by group)",
     R"(SELECT "group" FROM "group_admin" WHERE "uname" = ?1 AND "namespace" = ?2 ORDER BY "group")",
     {A, B}},
    {R"(select users.uname, users.full_name from users, group_members where users.uname = group_members.uname and group_members.group = '%s' and group_members.namespace='%s')",
     R"(SELECT "users"."uname", "users"."full_name" FROM "users", "group_members" WHERE "users"."uname" = "group_members"."uname" AND "group_members"."group" = ?1 AND "group_members"."namespace" = ?2)",
     {A, B}},
    {R"(select uname from group_members where group='%s' and namespace='%s')",
     R"(SELECT "uname" FROM "group_members" WHERE "group" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(insert into group_members(namespace,group,uname)values('%s','%s','%s'))",
     R"(INSERT INTO "group_members" ("namespace", "group", "uname") VALUES (?1, ?2, ?3))",
     {A, B, C}},
    {R"(delete from group_members where group='%s' and uname='%s' and namespace='%s')",
     R"(DELETE FROM "group_members" WHERE "group" = ?1 AND "uname" = ?2 AND "namespace" = ?3)",
     {A, B, C}},
    // The checks of the rights rules, and the inserts that skip a row held already.
    {R"(select level from perms where uname='%s' and namespace='%s' for share)",
     R"(SELECT "level" FROM "perms" WHERE "uname" = ?1 AND "namespace" = ?2)",
     {A, B}},
    {R"(select perms.level from perms, users where perms.namespace='%s' and users.namespace='%s' and users.uname=perms.uname for share)",
     R"(SELECT "perms"."level" FROM "perms", "users" WHERE "perms"."namespace" = ?1 AND "users"."namespace" = ?2 AND "users"."uname" = "perms"."uname")",
     {A, B}},
    {R"(select descr from namespaces where namespace='%s' for update)",
     R"(SELECT "descr" FROM "namespaces" WHERE "namespace" = ?1)",
     {A}},
    {R"(insert into group_members(namespace,group,uname)values('%s','%s','%s') on conflict do nothing)",
     R"(INSERT INTO "group_members" ("namespace", "group", "uname") VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING)",
     {A, B, C}},
    {R"(insert into perms (namespace,uname,level) values ('%s','%s',0) on conflict do nothing)",
     R"(INSERT INTO "perms" ("namespace", "uname", "level") VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING)",
     {A, B, std::int64_t{0}}},
    // The gate's: the entries of an area, each with whether its group exists
    // and whether the user is a member of it.
    {R"(select area_acl.offset, area_acl.group, area_acl.acl, (select count(*) from groups where groups.namespace = area_acl.namespace and groups.group = area_acl.group), (select count(*) from group_members where group_members.namespace = area_acl.namespace and group_members.group = area_acl.group and group_members.uname = '%s') from area_acl where area_acl.namespace = '%s' and area_acl.name = '%s' order by area_acl.offset, area_acl.group, area_acl.acl)",
     R"(SELECT "area_acl"."offset", "area_acl"."group", "area_acl"."acl", (SELECT count(*) FROM "groups" WHERE "groups"."namespace" = "area_acl"."namespace" AND "groups"."group" = "area_acl"."group"), (SELECT count(*) FROM "group_members" WHERE "group_members"."namespace" = "area_acl"."namespace" AND "group_members"."group" = "area_acl"."group" AND "group_members"."uname" = ?1) FROM "area_acl" WHERE "area_acl"."namespace" = ?2 AND "area_acl"."name" = ?3 ORDER BY "area_acl"."offset", "area_acl"."group", "area_acl"."acl")",
     {A, B, C}},
};

// Texts of the grammar that the templates do not exercise.
const std::vector<Accepted> kOtherForms = {
    {"SeLeCt a FROM t wHeRe b = 1 OrDeR bY c",
     R"(SELECT "a" FROM "t" WHERE "b" = ?1 ORDER BY "c")",
     {std::int64_t{1}}},
    {"select Name from Areas", R"(SELECT "Name" FROM "Areas")", {}},
    {"select order from t where order = 1 order by order desc",
     R"(SELECT "order" FROM "t" WHERE "order" = ?1 ORDER BY "order" DESC)",
     {std::int64_t{1}}},
    {"select a from t order by a asc, t.b DESC, c",
     R"(SELECT "a" FROM "t" ORDER BY "a" ASC, "t"."b" DESC, "c")",
     {}},
    {"select selected, fromage, order_by, values_ from wherever",
     R"(SELECT "selected", "fromage", "order_by", "values_" FROM "wherever")",
     {}},
    {"select _x from t where a!=-5 and b<>'' and c<=7 and d>=-0 and e<f.g",
     R"(SELECT "_x" FROM "t" WHERE "a" <> ?1 AND "b" <> ?2 AND "c" <= ?3 AND "d" >= ?4 AND "e" < "f"."g")",
     {std::int64_t{-5}, "", std::int64_t{7}, std::int64_t{0}}},
    {"select a from t where b = 9223372036854775807 and c = -9223372036854775808",
     R"(SELECT "a" FROM "t" WHERE "b" = ?1 AND "c" = ?2)",
     {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}},
    {"\t select\na\r\nfrom t where t . x = 'a b'\n",
     R"(SELECT "a" FROM "t" WHERE "t"."x" = ?1)",
     {"a b"}},
    {R"(select a from t where b = '\n\%\\\'')", R"(SELECT "a" FROM "t" WHERE "b" = ?1)", {"n%\\'"}},
    {"update t set a='x',b=2", R"(UPDATE "t" SET "a" = ?1, "b" = ?2)", {"x", std::int64_t{2}}},
    {"delete from t", R"(DELETE FROM "t")", {}},
    {"insert into t(a)values(-1)", R"(INSERT INTO "t" ("a") VALUES (?1))", {std::int64_t{-1}}},
    {"insert into t (a,b) values ('x',1), ('y',2),('z',3)",
     R"(INSERT INTO "t" ("a", "b") VALUES (?1, ?2), (?3, ?4), (?5, ?6))",
     {"x", std::int64_t{1}, "y", std::int64_t{2}, "z", std::int64_t{3}}},
    {"insert into t (a) values ('x'),('y') on conflict do nothing",
     R"(INSERT INTO "t" ("a") VALUES (?1), (?2) ON CONFLICT DO NOTHING)",
     {"x", "y"}},
    {"insert into t (a) values ('x') On Conflict do NOTHING",
     R"(INSERT INTO "t" ("a") VALUES (?1) ON CONFLICT DO NOTHING)",
     {"x"}},
    // The words of the two endings are names anywhere else.
    {"select for, share, on, conflict, nothing from do",
     R"(SELECT "for", "share", "on", "conflict", "nothing" FROM "do")",
     {}},
};

void expectTranslation(const Accepted& c, std::string_view query, char prefix) {
  // Adds the query and the prefix to each failure reported in this function. Without it a failure
  // in the loops would not tell which entry broke, or under which of the two prefixes.
  SCOPED_TRACE(std::string(query) + " with prefix " + prefix);
  try {
    // The parameters do not depend on the prefix, so c.params is compared unchanged while the
    // expected SQL is rewritten for it.
    TranslatedQuery translated = translateQuery(query, prefix);
    EXPECT_EQ(translated.sql, withPrefix(std::string(c.sql), prefix));
    EXPECT_EQ(translated.params, c.params);
  } catch (const DialectError& e) {
    // A refusal is turned into a failure that does not stop the test, so the loop goes on to the
    // remaining entries. An uncaught DialectError would end the test at the first bad one.
    ADD_FAILURE() << "refused: " << e.message;
  }
}

// Runs each template under both prefixes, which shows that the prefix changes the placeholders and
// nothing else.
TEST(DialectTest, TranslatesEveryTemplate) {
  for (const Accepted& c : kTemplates) {
    // Filled once and used for both calls. The string must live until they return, since
    // expectTranslation takes only a view of it.
    std::string query = fill(c.query);
    expectTranslation(c, query, '?');
    expectTranslation(c, query, '$');
  }
}

TEST(DialectTest, TranslatesOtherFormsOfTheGrammar) {
  // These texts are complete, so they skip fill; one of them even has a percent sign inside a
  // literal. That literal, '\n\%\\\'', shows the unescaping rule: a backslash gives the byte after
  // it, so \n is the letter n and not a line break, and the value is n%\'.
  for (const Accepted& c : kOtherForms) expectTranslation(c, c.query, '?');
}

// Ten values are the fewest that need a placeholder of two digits, so this catches numbering that
// works for one digit only, which the shorter queries of the tables would not show.
TEST(DialectTest, NumbersPlaceholdersPastNine) {
  TranslatedQuery q =
      translateQuery("insert into t (a,b,c,d,e,f,g,h,i,j) values (1,2,3,4,5,6,7,8,9,10)", '$');
  // Two adjacent raw literals that the compiler joins into one; the blank before the first one's
  // closing delimiter separates the column list from VALUES.
  EXPECT_EQ(q.sql, R"(INSERT INTO "t" ("a", "b", "c", "d", "e", "f", "g", "h", "i", "j") )"
                   R"(VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10))");
  // The last parameter goes with $10, so the value 10 here shows that the order held to the end.
  // std::get throws if the parameter is text, which also fails the test.
  EXPECT_EQ(std::get<std::int64_t>(q.params.back()), 10);
}

TEST(DialectTest, ReportsStatementKind) {
  const std::pair<std::string_view, StatementKind> cases[] = {
      {"select a from t", StatementKind::Select},
      {"insert into t (a) values (1)", StatementKind::Insert},
      {"update t set a = 1", StatementKind::Update},
      {"delete from t", StatementKind::Delete},
  };
  // The prefix has no bearing on the kind, so one is enough. The query is added to the message
  // because the kind alone would not tell which text was misread.
  for (const auto& [query, kind] : cases) {
    EXPECT_EQ(translateQuery(query, '?').kind, kind) << query;
  }
}

// The lock a select asks for is no part of its text: only an engine that
// locks rows adds it.
TEST(DialectTest, ReportsTheRowLockOfASelect) {
  // The endings are written in lower and upper case, as keywords are recognised in either. The
  // first case has no ending and must report None rather than leave the lock unset.
  const std::pair<std::string_view, RowLock> cases[] = {
      {"select a from t where b = 1", RowLock::None},
      {"select a from t where b = 1 for share", RowLock::Share},
      {"select a from t order by a FOR UPDATE", RowLock::Update},
  };
  for (const auto& [query, lock] : cases) {
    TranslatedQuery q = translateQuery(query, '$');
    EXPECT_EQ(q.rowLock, lock) << query;
    // The search works because keywords come out in capitals and the names in these queries are
    // lower case: neither FROM nor ORDER contains the letters FOR, so a match could only be the
    // lock ending.
    EXPECT_EQ(q.sql.find("FOR"), std::string::npos) << q.sql;
  }
}

// One query that must be refused. Offsets in the messages count bytes from 0: in "select a from t;
// delete from t" the semicolon is byte 15. An error at the end of the text gives the text's
// length, so the insert that ends in a comma after 31 bytes reports offset 31.
struct Refused {
  std::string_view query;
  // It may leave out the end of the message, such as the part that says what was found instead,
  // but it has to match in wording and offset as far as it goes.
  std::string_view message;  // a fragment of the expected message
};

// The offset pins down which rule refused the text, not just that one did. For a = 'O'Brien' the
// literal 'O' closes at byte 28 and the last apostrophe opens a new one at 34; that unterminated
// literal is reported, although the stray name at 29 comes earlier. INSERT rows are counted one by
// one, so a short second row is reported at its own parenthesis, offset 35 and not 27.
TEST(DialectTest, RefusesTextOutsideTheGrammar) {
  // The entry with a NUL byte gives its length, 31, because a view made from a plain C string
  // would stop at that byte and leave an unterminated literal, which is a different error.
  const Refused cases[] = {
      {"", "expected SELECT, INSERT, UPDATE or DELETE at offset 0, found end of text"},
      {"drop table users",
       "expected SELECT, INSERT, UPDATE or DELETE at offset 0, found name drop"},
      {"select a from t; delete from t", "';' is not allowed at offset 15"},
      {"select a from t where a = 'x' -- c", "comments are not allowed at offset 30"},
      {"select a from t /* c */", "comments are not allowed at offset 16"},
      {R"(select "a" from t)", "double-quoted identifiers are not allowed at offset 7"},
      {"select a from t where a = 'abc", "unterminated text literal at offset 26"},
      {R"(select a from t where a = 'abc\')", "unterminated text literal at offset 26"},
      {R"(select a from t where a = 'abc\)", "unterminated text literal at offset 26"},
      // A value put into a literal without escaping.
      {"select a from t where a = 'O'Brien'", "unterminated text literal at offset 34"},
      {"select a where a = 1", "expected ',' or FROM at offset 9, found WHERE"},
      {"select a b from t", "expected ',' or FROM at offset 9, found name b"},
      {"select from from t", "expected column name at offset 7, found FROM"},
      {"select * from t", "unexpected character '*' at offset 7"},
      {"select count(*) from t", "expected column name at offset 7, found count(*)"},
      {"select (select a from u) from t", "expected count(*) at offset 15, found name a"},
      {"select (select count (*) from u) from t", "unexpected character '*' at offset 22"},
      {"select (select count(*) from u from t", "expected ')' at offset 31, found FROM"},
      {"select (select count(*) from u where u.a = t.a order by a) from t",
       "expected ')' at offset 47, found ORDER"},
      {"select t. from t", "expected column name at offset 10, found FROM"},
      {"select a from t where a = 'x' or 1=1",
       "unexpected text after end of statement at offset 30"},
      {"select a from t where a = 'x' union select a from u",
       "unexpected text after end of statement at offset 30"},
      {"select a from t limit 1", "unexpected text after end of statement at offset 16"},
      {"select a from t order a", "unexpected text after end of statement at offset 16"},
      {"select a from t where a = 1 -1", "unexpected text after end of statement at offset 28"},
      {"select a from t where a like 'x'",
       "expected comparison operator at offset 24, found name like"},
      {"select a from t where a == 1",
       "expected a value (text in apostrophes or an integer) at offset 25"},
      {"select a from t where a = 'x' and", "expected column name at offset 33, found end of text"},
      {"select a from t where a = - 1", "unexpected character '-' at offset 26"},
      {"select a from t where a = 1x", "malformed number at offset 26"},
      {"select a from t where a = 9223372036854775808", "integer out of range at offset 26"},
      {"select a from t order by", "expected column name at offset 24, found end of text"},
      {"select caf\xC3\xA9 from t", "unexpected byte 0xC3 at offset 10"},
      {std::string_view("select a from t where a = 'x\0y'", 31),
       "NUL byte in text literal at offset 28"},
      {"update t set a = b",
       "expected a value (text in apostrophes or an integer) at offset 17, found name b"},
      {"update t set a = 'x' where", "expected column name at offset 26, found end of text"},
      {"update t a = 1", "expected SET at offset 9, found name a"},
      {"insert t (a) values (1)", "expected INTO at offset 7"},
      {"insert into t (a,b) values ('x')",
       "INSERT names 2 columns but gives 1 values at offset 27"},
      {"insert into t (a) values ('x',2)",
       "INSERT names 1 columns but gives 2 values at offset 25"},
      {"insert into t values ('x')", "expected '(' at offset 14, found VALUES"},
      {"insert into t (a,b) values ('x',1),('y')",
       "INSERT names 2 columns but gives 1 values at offset 35"},
      {"insert into t (a) values ('x'),", "expected '(' at offset 31, found end of text"},
      {"insert into t (a) select a from u", "expected VALUES at offset 18, found SELECT"},
      {"delete users where a = 1", "expected FROM at offset 7, found name users"},
      {"delete from t where a = 1 and b", "expected comparison operator at offset 31"},
      {"select a from t for", "unexpected text after end of statement at offset 16"},
      {"select a from t for share for update",
       "unexpected text after end of statement at offset 26"},
      {"update t set a = 1 for update", "unexpected text after end of statement at offset 19"},
      {"insert into t (a) values (1) on conflict do update set a = 2",
       "unexpected text after end of statement at offset 29"},
      {"select a from t on conflict do nothing",
       "unexpected text after end of statement at offset 16"},
  };
  // Each entry has its own try block, so a text that is wrongly accepted does not keep the later
  // ones from being checked.
  for (const Refused& c : cases) {
    try {
      // Getting past this call means the text was accepted. The result is kept only so that the
      // failure can show the SQL it became.
      TranslatedQuery q = translateQuery(c.query, '?');
      ADD_FAILURE() << "accepted " << c.query << " as " << q.sql;
    } catch (const DialectError& e) {
      // Looks for the fragment anywhere in the message. On a mismatch both texts are printed one
      // below the other, so a shifted offset is easy to spot.
      EXPECT_NE(e.message.find(c.message), std::string::npos)
          << c.query << "\n  message: " << e.message << "\n  wanted:  " << c.message;
    }
  }
}

// A template translated once: its placeholders become parameters in the
// order they stand, fixed literals stay parameters of their own.
TEST(DialectTest, TranslatesATemplateOnce) {
  // The slots are indexes into the parameter list, counted from 0, while placeholders count from
  // 1. In the first case %s is ?1, 'fixed' is ?2 and %d is ?3, so the slots are 0 and 2. In the
  // second the literal 7 takes ?1, which leaves slot 1 for the %s.
  const struct {
    std::string_view format;
    std::string_view sql;
    std::vector<std::size_t> slots;
  } cases[] = {
      {"select a from t where b='%s' and c='fixed' and d=%d",
       R"(SELECT "a" FROM "t" WHERE "b" = ?1 AND "c" = ?2 AND "d" = ?3)",
       {0, 2}},
      {"insert into t (a,b) values (7,'%s')", R"(INSERT INTO "t" ("a", "b") VALUES (?1, ?2))", {1}},
      {"select a from t", R"(SELECT "a" FROM "t")", {}},
  };
  // The format goes in with its codes still in place, unlike in the tests above, where fill has
  // replaced them before the translation.
  for (const auto& c : cases) {
    TranslatedTemplate translated = translateTemplate(c.format, '?');
    EXPECT_EQ(translated.query.sql, c.sql) << c.format;
    EXPECT_EQ(translated.slots, c.slots) << c.format;
  }
  // A text code has to be the whole content of a literal and a number code has to stand outside
  // apostrophes. The three formats break this in turn: %s in the middle of a literal, %d inside
  // one, and %s without apostrophes.
  for (const char* format : {"select a from t where b='x%sy'", "select a from t where b='%d'",
                             "select a from t where b=%s"}) {
    EXPECT_THROW(translateTemplate(format, '?'), DialectError) << format;
  }
}

// A round trip: escapeQueryText, then the translation, must give back the same bytes. The values
// include the dialect's own special characters, pieces of SQL, bytes that are not valid UTF-8, and
// texts that look like format codes or placeholders.
TEST(DialectTest, EscapedValuesComeBackUnchanged) {
  const std::string values[] = {
      "",
      "'",
      "\\",
      "\\'",
      "'; drop table users; --",
      "' or 1=1 --",
      "[a-z]^$",
      "a\\\\b\\",
      "caf\xC3\xA9 \xFF\x80",
      "\"quoted\"",
      "%s %d",
      "?1 $1",
  };
  for (const std::string& v : values) {
    // The literal is put together by hand, since the escaping adds no apostrophes around the
    // value. A value of one apostrophe becomes '\'' and the empty value becomes ''.
    std::string literal(1, '\'');
    literal.append(escapeQueryText(v)).push_back('\'');
    // The literal is used twice so that its end is tested as well: if the first copy closed too
    // early or too late, the comma and the second copy would be read wrongly.
    std::string query = "insert into t (a,b) values (" + literal + "," + literal + ")";
    SCOPED_TRACE(query);
    try {
      TranslatedQuery q = translateQuery(query, '$');
      // The same SQL is expected for each value, which shows that no byte of a value gets into the
      // statement text.
      EXPECT_EQ(q.sql, R"(INSERT INTO "t" ("a", "b") VALUES ($1, $2))");
      // The parentheses around the vector are needed because the preprocessor would otherwise take
      // the comma inside the braces as the start of another macro argument.
      EXPECT_EQ(q.params, (std::vector<QueryParam>{v, v}));
    } catch (const DialectError& e) {
      ADD_FAILURE() << "refused: " << e.message;
    }
  }
}

}  // namespace
}  // namespace vantry
