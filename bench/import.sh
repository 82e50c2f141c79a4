#!/usr/bin/env bash
# Time of `vantry-setup import` of a large htpasswd and htgroup file, as a
# ratio to the engine's own bulk load of the same rows. Run on demand.
#
#   bash bench/import.sh [RUNS]
#
# For N = 10,000 and 100,000 users: an htpasswd file of N users and an
# htgroup file of N/1,000 groups of 1,000 members each. On SQLite the
# baseline is `sqlite3` `.import` of the same rows as CSV files, on a
# throwaway PostgreSQL server (scripts/pg-cluster) `psql` `\copy`, each into
# the same tables and indexes that `vantry-setup init` makes. Each figure is
# the median of RUNS (default 3) runs, each into an empty database.
# Goals: at most 2 times the baseline, and t(100,000) / t(10,000) at most 11.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib.sh
source "$repo/scripts/lib.sh"
runs=${1:-3}
ensure_packages sqlite3
install_server_packages postgresql

work=$(mktemp -d /tmp/vantry-import-bench.XXXXXX)
pg_dir=$(mktemp -d /tmp/vantry-import-pg.XXXXXX)
cleanup() {
  bash "$repo/scripts/pg-cluster" stop "$pg_dir" 2>/dev/null || rmdir "$pg_dir" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building..." >&2
build=$repo/build-bench
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRY_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vantry-setup >/dev/null
setup=$build/vantry-setup

# make_files N: $work/N.htpasswd and .htgroup, and the same rows as CSV.
make_files() {
  local n=$1
  awk -v n="$n" -v dir="$work" 'BEGIN {
    a = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
    srand(1)
    for (i = 0; i < n; i++) {
      digest = ""
      for (k = 0; k < 22; k++) digest = digest substr(a, int(rand() * 64) + 1, 1)
      hash = sprintf("$apr1$s%07d$%s", i, digest)
      name = sprintf("user%06d", i)
      printf "%s:%s\n", name, hash > (dir "/" n ".htpasswd")
      printf "Big,%s,%s,\"\"\n", name, hash > (dir "/" n ".users.csv")
    }
    for (g = 0; g < n / 1000; g++) {
      group = sprintf("group%03d", g)
      line = group ":"
      for (m = 0; m < 1000; m++) {
        name = sprintf("user%06d", (g * 1000 + m * 97) % n)
        line = line " " name
        printf "Big,%s,%s\n", group, name > (dir "/" n ".members.csv")
      }
      print line > (dir "/" n ".htgroup")
      printf "%s,\"\",Big\n", group > (dir "/" n ".groups.csv")
    }
    print "Big,\"\"" > (dir "/" n ".namespaces.csv")
  }'
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# time_runs PREPARE COMMAND...: the median time of COMMAND over $runs runs,
# each after PREPARE (not timed). Stops the benchmark when COMMAND fails.
time_runs() {
  local prepare=$1 start end times=()
  shift
  for ((r = 0; r < runs; r++)); do
    $prepare
    start=$(now)
    "$@" >/dev/null || die "$* failed"
    end=$(now)
    times+=("$(elapsed "$start" "$end")")
  done
  printf '%s\n' "${times[@]}" | median
}

# --- SQLite ---
sqlite_conf=$work/sqlite.conf
printf '[quillon]\nauth_host = %s\n' "$work/data" >"$sqlite_conf"
fresh_sqlite() {
  rm -rf "$work/data"
  mkdir "$work/data"
  KELVO_CONF=$sqlite_conf "$setup" init >/dev/null
}
sqlite_import() {
  KELVO_CONF=$sqlite_conf "$setup" import Big --htpasswd "$work/$n.htpasswd" \
    --htgroup "$work/$n.htgroup"
}
sqlite_bulk() {
  sqlite3 "$work/data/quillon.db" ".mode csv" \
    ".import $work/$n.namespaces.csv namespaces" ".import $work/$n.users.csv users" \
    ".import $work/$n.groups.csv groups" ".import $work/$n.members.csv group_members"
}

# --- PostgreSQL ---
pg_uri=$(bash "$repo/scripts/pg-cluster" start "$pg_dir")
pg_conf=$work/pg.conf
printf '[quillon]\nauth_host = %s\n' "$pg_uri" >"$pg_conf"
KELVO_CONF=$pg_conf "$setup" init >/dev/null
chmod 755 "$work"
fresh_pg() {
  psql -q "$pg_uri" -c 'TRUNCATE users, namespaces, groups, group_members' >/dev/null
  psql -q "$pg_uri" -c 'VACUUM ANALYZE' >/dev/null
}
pg_import() {
  KELVO_CONF=$pg_conf "$setup" import Big --htpasswd "$work/$n.htpasswd" \
    --htgroup "$work/$n.htgroup"
}
pg_bulk() {
  psql -q "$pg_uri" -v ON_ERROR_STOP=1 \
    -c "\\copy namespaces (namespace, descr) from '$work/$n.namespaces.csv' csv" \
    -c "\\copy users (namespace, uname, passwd, full_name) from '$work/$n.users.csv' csv" \
    -c "\\copy groups (\"group\", descr, namespace) from '$work/$n.groups.csv' csv" \
    -c "\\copy group_members (namespace, \"group\", uname) from '$work/$n.members.csv' csv"
}

# count_rows ENGINE: the rows of the four tables, to compare the two loads.
count_rows() {
  local q="SELECT (SELECT count(*) FROM users) || ' ' || (SELECT count(*) FROM groups) || ' ' ||
    (SELECT count(*) FROM group_members) || ' ' || (SELECT count(*) FROM namespaces)"
  if [[ $1 == sqlite ]]; then sqlite3 "$work/data/quillon.db" "$q"; else psql -Atq "$pg_uri" -c "$q"; fi
}

declare -A t
for n in 10000 100000; do
  echo "making files of $n users..." >&2
  make_files "$n"
  for engine in sqlite pg; do
    echo "timing $engine, $n users..." >&2
    t[$engine.import.$n]=$(time_runs "fresh_$engine" "${engine}_import")
    imported=$(count_rows "$engine")
    t[$engine.bulk.$n]=$(time_runs "fresh_$engine" "${engine}_bulk")
    loaded=$(count_rows "$engine")
    [[ $imported == "$loaded" ]] || die "$engine: import gave $imported rows, the bulk load $loaded"
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '\n| engine | users | import (s) | bulk load (s) | ratio | goal |\n'
printf '| --- | --- | --- | --- | --- | --- |\n'
for engine in sqlite pg; do
  for n in 10000 100000; do
    r=$(ratio "${t[$engine.import.$n]}" "${t[$engine.bulk.$n]}")
    printf '| %s | %s | %s | %s | %s | %s |\n' "$engine" "$n" "${t[$engine.import.$n]}" \
      "${t[$engine.bulk.$n]}" "$r" "$(awk -v r="$r" 'BEGIN { print (r <= 2 ? "met (<= 2)" : "MISSED (<= 2)") }')"
  done
done
printf '\n| engine | t(100,000) / t(10,000), import | the same, bulk load | goal |\n'
printf '| --- | --- | --- | --- |\n'
for engine in sqlite pg; do
  g=$(ratio "${t[$engine.import.100000]}" "${t[$engine.import.10000]}")
  b=$(ratio "${t[$engine.bulk.100000]}" "${t[$engine.bulk.10000]}")
  printf '| %s | %s | %s | %s |\n' "$engine" "$g" "$b" \
    "$(awk -v r="$g" 'BEGIN { print (r <= 11 ? "met (<= 11)" : "MISSED (<= 11)") }')"
done
