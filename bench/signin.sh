#!/usr/bin/env bash
# What a flood of failed management sign-ins costs: the time of each kind of
# failed request, and the rows and bytes it leaves in the database.
#
#   bash bench/signin.sh [BUILD-DIR] [N]
#
# BUILD-DIR (default build-rel) holds vantry and vantry-setup, best a Release
# build. Runs the CGI directly, N requests of each kind (default 200), one
# after another, on a fresh SQLite database in a temporary folder; with
# VANTRY_BENCH_PG_URI set (a throwaway server, such as scripts/pg-cluster
# makes), on that server too, whose tables it empties first.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$repo_root/build-rel}
count=${2:-200}
cgi=$build_dir/vantry
setup=$build_dir/vantry-setup
[[ -x $cgi && -x $setup ]] || {
  echo "signin.sh: no vantry and vantry-setup in $build_dir" >&2
  exit 1
}

work=$(mktemp -d /tmp/vantry-signin-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# request ADDRESS USER PASSWORD [PROGRAM]: one sign-in to the start page.
request() {
  env -i KELVO_CONF="$work/kelvo.conf" GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 \
    REQUEST_METHOD=GET PATH_INFO=/MENU REMOTE_ADDR="$1" \
    HTTP_AUTHORIZATION="Basic $(printf '%s:%s' "$2" "$3" | base64 -w0)" "${4:-$cgi}" \
    >/dev/null 2>&1 || true
}

# The processor time (user and system) of every child the shell has waited
# for so far, in seconds.
# `times` runs in this shell, not in a command substitution's subshell, whose
# children would be none.
children_cpu() {
  times >"$work/times"
  tail -n 1 "$work/times" | awk '{ for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] } } END { printf "%.6f", sum }' >"$work/cpu"
}

# timed LABEL FUNCTION: runs FUNCTION I for I in 1..count and prints the mean
# wall time of one run, and the processor time of its processes, in
# milliseconds (the database server's share not included).
timed() {
  local label=$1 each=$2 i start end cpu_start cpu_end
  children_cpu
  cpu_start=$(cat "$work/cpu")
  start=$(date +%s%N)
  for ((i = 1; i <= count; i++)); do "$each" "$i"; done
  end=$(date +%s%N)
  children_cpu
  cpu_end=$(cat "$work/cpu")
  printf '%-58s %8.2f ms wall %8.2f ms cpu\n' "$label" \
    "$(echo "($end - $start) / $count / 1000000" | bc -l)" \
    "$(echo "($cpu_end - $cpu_start) * 1000 / $count" | bc -l)"
}

# The shell's own share of every figure: the same loop starting /bin/true.
loopAlone() { request 192.0.2.1 admin secret /bin/true; }
right() { request 192.0.2.1 admin secret; }
wrongFromMany() { request "10.$(($1 / 250)).$(($1 % 250)).1" admin wrong; }
wrongFromOne() { request 198.51.100.1 admin "wrong$1"; }
unknownFromOne() { request 198.51.100.2 "guess$1" x; }
# Credentials without a name: refused before the database is opened.
noName() { request 192.0.2.1 "" ""; }

# rows SQL: a count from the database under test.
rows() {
  if [[ -n ${pg_uri:-} ]]; then
    psql -qAt "$pg_uri" -c "$1"
  else
    sqlite3 "$work/db/quillon.db" "$1"
  fi
}

run_engine() {
  local host=$1
  printf '[quillon]\nauth_host = %s\n' "$host" >"$work/kelvo.conf"
  KELVO_CONF=$work/kelvo.conf "$setup" init >/dev/null
  if [[ -n ${pg_uri:-} ]]; then
    psql -qAt "$pg_uri" -c "delete from users; delete from perms; delete from audit_log;
      delete from signin_failures" >/dev/null
  fi
  printf 'secret\n' | KELVO_CONF=$work/kelvo.conf "$setup" init --admin admin >/dev/null 2>&1
  rows "delete from audit_log" >/dev/null

  timed "the loop alone (/bin/true in place of vantry)" loopAlone
  timed "no user name (refused before the database)" noName
  timed "start page, right password" right
  local before
  before=$(rows "select count(*) from audit_log")
  timed "wrong password, a new address each (counted)" wrongFromMany
  echo "  audit rows added: $(($(rows "select count(*) from audit_log") - before)), rows of" \
    "signin_failures: $(rows "select count(*) from signin_failures")"
  rows "delete from signin_failures" >/dev/null
  timed "wrong password from one address (10 counted, then 429)" wrongFromOne
  timed "invented names from one address (10 counted, then 429)" unknownFromOne
  echo "  rows of signin_failures after both: $(rows "select count(*) from signin_failures")," \
    "audit rows in all: $(rows "select count(*) from audit_log")"
  if [[ -z ${pg_uri:-} ]]; then
    echo "  database file: $(stat -c %s "$work/db/quillon.db") bytes" \
      "(with its write-ahead log: $(($(stat -c %s "$work/db/quillon.db") + $(stat -c %s "$work/db/quillon.db-wal" 2>/dev/null || echo 0))))"
  fi
}

echo "$count requests of each kind, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "SQLite:"
mkdir -p "$work/db"
run_engine "$work/db"
if [[ -n ${VANTRY_BENCH_PG_URI:-} ]]; then
  pg_uri=$VANTRY_BENCH_PG_URI
  echo "PostgreSQL ($pg_uri):"
  run_engine "$pg_uri"
fi
