#!/usr/bin/env bash
# Per-request time of the CGI, run on demand (not part of the tests).
#
#   bash bench/startup.sh [RUNS]
#
# Builds two release binaries: the program as it is (libpq loaded only when
# auth_host names a server) and, for comparison, one linked with libpq as a
# plain dependency. Times, per process:
#   - a request refused before any database work (start-up alone),
#   - the start page on the embedded engine (credential check and one list),
#   - the start page on a throwaway PostgreSQL server (scripts/pg-cluster).
# Uses hyperfine when installed (apt-get install hyperfine), else a shell loop.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-300}
work=$(mktemp -d /tmp/vantry-bench.XXXXXX)
# Apart from $work: the postgres user must be able to reach it.
pg_dir=$(mktemp -d /tmp/vantry-bench-pg.XXXXXX)
cleanup() {
  bash "$repo/scripts/pg-cluster" stop "$pg_dir" 2>/dev/null || rmdir "$pg_dir" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build() {
  local dir=$1
  shift
  cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVANTRY_TESTS=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)" >/dev/null
}

echo "building..." >&2
lean=$repo/build-bench
linked=$repo/build-bench-libpq
build "$lean"
# --no-as-needed keeps libpq a dependency although nothing calls it.
build "$linked" -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-as-needed -lpq"
ldd "$lean/vantry" | grep -q libpq && {
  echo "the lean build loads libpq at start-up" >&2
  exit 1
}
ldd "$linked/vantry" | grep -q libpq || {
  echo "the comparison build does not load libpq" >&2
  exit 1
}

password=bench-pw
make_conf() { # make_conf FILE AUTH_HOST: a configuration with the user admin
  printf '[quillon]\nauth_host = %s\n' "$2" >"$1"
  printf '%s\n' "$password" | KELVO_CONF=$1 "$lean/vantry-setup" init --admin admin >/dev/null
}
mkdir "$work/data"
make_conf "$work/sqlite.conf" "$work/data"
pg_conf=
if uri=$(bash "$repo/scripts/pg-cluster" start "$pg_dir" 2>"$work/pg.log"); then
  make_conf "$work/pg.conf" "$uri"
  pg_conf=$work/pg.conf
else
  echo "no PostgreSQL server (see below); its row is left out" >&2
  cat "$work/pg.log" >&2
fi

export GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET
auth="Basic $(printf 'admin:%s' "$password" | base64)"

# request CONF AUTH PROGRAM: one request; no AUTH means no Authorization header.
request() {
  (
    export KELVO_CONF=$1
    if [[ -n $2 ]]; then export HTTP_AUTHORIZATION=$2; else unset HTTP_AUTHORIZATION; fi
    shift 2
    "$@"
  )
}

# measure CONF AUTH PROGRAM: prints the mean, spread and minimum in ms.
measure() {
  local i start end
  if command -v hyperfine >/dev/null; then
    request "$1" "$2" hyperfine -N -i --warmup 20 --runs "$runs" --export-csv "$work/run.csv" \
      "$3" >/dev/null 2>&1
    awk -F, 'NR == 2 { printf "%8.2f %8.2f %8.2f\n", $2 * 1000, $3 * 1000, $6 * 1000 }' \
      "$work/run.csv"
    return
  fi
  for ((i = 0; i < 20; i++)); do request "$1" "$2" "$3" >/dev/null || true; done
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do request "$1" "$2" "$3" >/dev/null || true; done
  end=$(date +%s%N)
  # The loop's own subshell per request is counted too.
  awk -v t=$((end - start)) -v n="$runs" 'BEGIN { printf "%8.2f %8s %8s\n", t / n / 1e6, "-", "-" }'
}

# row LABEL CONF AUTH PROGRAM EXPECTED: checks the page once, then times it.
row() {
  if ! request "$2" "$3" "$4" 2>&1 | grep -qF "$5"; then
    echo "$1: the page lacks \"$5\"" >&2
    exit 1
  fi
  printf '%-52s %s\n' "$1" "$(measure "$2" "$3" "$4")"
}

tool=$(command -v hyperfine >/dev/null && echo hyperfine || echo "shell loop")
echo "ms per request, $runs runs each ($tool), $(nproc) cores, $(uname -r)"
printf '%-52s %8s %8s %8s\n' "" mean stddev min
refused="Status: 401"
start_page="Please select a namespace"
row "refused before the database, as built" "$work/sqlite.conf" "" "$lean/vantry" "$refused"
row "refused before the database, linked with libpq" "$work/sqlite.conf" "" "$linked/vantry" \
  "$refused"
row "start page on SQLite, as built" "$work/sqlite.conf" "$auth" "$lean/vantry" "$start_page"
row "start page on SQLite, linked with libpq" "$work/sqlite.conf" "$auth" "$linked/vantry" \
  "$start_page"
if [[ -n $pg_conf ]]; then
  row "start page on PostgreSQL, as built (libpq loaded)" "$pg_conf" "$auth" "$lean/vantry" \
    "$start_page"
  row "start page on PostgreSQL, linked with libpq" "$pg_conf" "$auth" "$linked/vantry" \
    "$start_page"
fi
