/* The floor of the start page on a PostgreSQL server: connect, send the
 * start page's three queries (the password, the rights, the namespaces of
 * the user), print the namespaces, disconnect.
 *
 *   pg-client URI USER
 */
#include <libpq-fe.h>
#include <stdio.h>

static int run(PGconn* conn, const char* sql, const char* user, int print) {
  const char* values[1] = {user};
  PGresult* result = PQexecParams(conn, sql, 1, NULL, values, NULL, NULL, 0);
  int ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0;
  if (!ok) fprintf(stderr, "pg-client: %s: %s", sql, PQerrorMessage(conn));
  for (int r = 0; ok && print && r < PQntuples(result); ++r) {
    printf("<OPTION>%s\n", PQgetvalue(result, r, 0));
  }
  PQclear(result);
  return ok;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pg-client URI USER\n");
    return 2;
  }
  PGconn* conn = PQconnectdb(argv[1]);
  int ok = PQstatus(conn) == CONNECTION_OK;
  if (!ok) fprintf(stderr, "pg-client: %s", PQerrorMessage(conn));
  ok = ok &&
       run(conn, "select passwd from users where uname = $1 and namespace = 'SuperUser'",
           argv[2], 0) &&
       run(conn, "select level, namespace from perms where uname = $1", argv[2], 0) &&
       run(conn, "select namespace from perms where uname = $1 order by namespace", argv[2], 1);
  PQfinish(conn);
  return ok ? 0 : 1;
}
