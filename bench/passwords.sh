#!/usr/bin/env bash
# The cost of one login per password scheme, run on demand (not part of the
# tests).
#
#   bash bench/passwords.sh [RUNS]      (default 50)
#
# Every page of the CGI checks the credentials anew, so the hash of the
# management user's password is computed once per request. For each scheme
# the script makes an embedded database whose user admin was set up by
# vantry-setup with that scheme configured, checks the stored format, and
# times a request of the start page (credential check, privilege query and
# the namespace list). The first row, a request refused before the database,
# is the process start-up alone; the difference to it is the login. Then a
# small program built from client/passwords.cpp times the password check
# alone, in one process, for each scheme.
# Uses hyperfine when installed (apt-get install hyperfine), else a shell loop.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-50}
work=$(mktemp -d /tmp/vantry-bench-pw.XXXXXX)
trap 'rm -rf "$work"' EXIT

build=$repo/build-bench
echo "building..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRY_TESTS=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

password=bench-password
# make_conf SCHEME: a database and configuration whose admin has a hash of SCHEME.
make_conf() {
  mkdir "$work/$1"
  printf '[quillon]\nauth_host = %s\n[vantry]\npassword_scheme = %s\n' "$work/$1" "$1" \
    >"$work/$1.conf"
  printf '%s\n' "$password" | KELVO_CONF=$work/$1.conf "$build/vantry-setup" init --admin admin \
    >/dev/null
}

# stored_hash SCHEME: admin's hash, read through the CGI's own database file.
stored_hash() {
  python3 - "$work/$1/quillon.db" <<'PY'
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute(
    "select passwd from users where namespace='SuperUser' and uname='admin'").fetchone()
print(row[0])
PY
}

export GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET
auth="Basic $(printf 'admin:%s' "$password" | base64)"

# with_credentials CONF AUTH COMMAND...: runs COMMAND with the configuration
# CONF and the Authorization header AUTH (none when empty).
with_credentials() {
  (
    export KELVO_CONF=$1
    if [[ -n $2 ]]; then export HTTP_AUTHORIZATION=$2; else unset HTTP_AUTHORIZATION; fi
    shift 2
    "$@"
  )
}

# measure CONF AUTH: prints the mean, spread and minimum in ms of a request.
measure() {
  local i start end
  if command -v hyperfine >/dev/null; then
    with_credentials "$1" "$2" hyperfine -N -i --warmup 3 --runs "$runs" \
      --export-csv "$work/run.csv" "$build/vantry" >/dev/null 2>&1
    awk -F, 'NR == 2 { printf "%8.2f %8.2f %8.2f\n", $2 * 1000, $3 * 1000, $6 * 1000 }' \
      "$work/run.csv"
    return
  fi
  for ((i = 0; i < 3; i++)); do with_credentials "$1" "$2" "$build/vantry" >/dev/null || true; done
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do
    with_credentials "$1" "$2" "$build/vantry" >/dev/null || true
  done
  end=$(date +%s%N)
  awk -v t=$((end - start)) -v n="$runs" 'BEGIN { printf "%8.2f %8s %8s\n", t / n / 1e6, "-", "-" }'
}

# row LABEL CONF AUTH EXPECTED: checks the page once, then times it.
row() {
  if ! with_credentials "$2" "$3" "$build/vantry" 2>&1 | grep -qF "$4"; then
    echo "$1: the page lacks \"$4\"" >&2
    exit 1
  fi
  printf '%-40s %s\n' "$1" "$(measure "$2" "$3")"
}

# shellcheck disable=SC2016 # the prefixes are literal
declare -A prefix=([des]="" [sha512]='$6$' [yescrypt]='$y$' [bcrypt]='$2b$')
schemes=(des sha512 yescrypt bcrypt)
for scheme in "${schemes[@]}"; do
  make_conf "$scheme"
  hash=$(stored_hash "$scheme")
  if [[ $scheme == des && ${#hash} != 13 || $scheme != des && $hash != "${prefix[$scheme]}"* ]]; then
    echo "$scheme: admin's stored hash is $hash" >&2
    exit 1
  fi
  echo "$scheme: ${hash:0:12}..." >&2
done

tool=$(command -v hyperfine >/dev/null && echo hyperfine || echo "shell loop")
echo "ms per request, $runs runs each ($tool), $(nproc) cores, $(uname -r)"
printf '%-40s %8s %8s %8s\n' "" mean stddev min
row "refused before the database" "$work/des.conf" "" "Status: 401"
for scheme in "${schemes[@]}"; do
  row "start page, admin's hash $scheme" "$work/$scheme.conf" "$auth" "Please select a namespace"
done

# The check alone: verifyPassword against a stored hash of each scheme.
cat >"$work/verify.cpp" <<'CPP'
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client/passwords.h"

using vantry::PasswordScheme;

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 50;
  const struct {
    const char* name;
    PasswordScheme scheme;
  } schemes[] = {{"des", PasswordScheme::Des},
                 {"sha512", PasswordScheme::Sha512},
                 {"yescrypt", PasswordScheme::Yescrypt},
                 {"bcrypt", PasswordScheme::Bcrypt}};
  for (const auto& s : schemes) {
    std::string hash = vantry::hashPassword("bench-password", s.scheme).value();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      bool ok = vantry::passwordMatches("bench-password", hash);
      auto end = std::chrono::steady_clock::now();
      if (!ok) return 1;
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s %8.3f %8.3f\n", (std::string("password check alone, ") + s.name).c_str(),
                ms[ms.size() / 2], ms.front());
  }
}
CPP
g++ -std=c++20 -O2 -I"$repo" "$work/verify.cpp" "$repo/client/passwords.cpp" -lcrypt \
  -o "$work/verify"
echo "ms per check, $runs checks each, in one process"
printf '%-40s %8s %8s\n' "" median min
"$work/verify" "$runs"
