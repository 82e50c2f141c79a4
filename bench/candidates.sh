#!/usr/bin/env bash
# Time of the two pages that sift candidates out of a long list, run on
# demand (not part of the tests):
#   - the group EDIT page, whose "Add Admins" box offers the namespace's
#     holders of the member privilege that do not administer the group yet;
#   - the member ADD page, whose box offers the namespace's users that are
#     not members of the group yet.
#
#   bash bench/candidates.sh [RUNS]
#
# For namespaces of 2,000, 5,000, 10,000 and 20,000 users it makes a SQLite
# database where every user is a member of the group and every user is also
# a candidate administrator, half of them administrators already; checks that
# each page gives the expected box; and times one request of each page with
# hyperfine (apt-get install hyperfine; without it, a shell loop that gives
# only the mean). Prints the times and how they grow against 2,000 users.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-20}
sizes=(2000 5000 10000 20000)
work=$(mktemp -d /tmp/vantry-bench-candidates.XXXXXX)
trap 'rm -rf "$work"' EXIT

build=$repo/build-bench
echo "building..." >&2
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRY_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 >/dev/null
command -v sqlite3 >/dev/null || {
  echo "needs the sqlite3 command (apt-get install sqlite3)" >&2
  exit 1
}

password=bench-pw

# populate DIR N: the database of a namespace "bench" with N users u1..uN,
# all members of group "staff"; N management users m1..mN holding the member
# privilege there, the odd ones administrators of "staff"; admin holds every
# privilege and administers "staff" too.
populate() {
  local dir=$1 n=$2
  mkdir -p "$dir"
  printf '[quillon]\nauth_host = %s\n' "$dir" >"$dir/kelvo.conf"
  printf '%s\n' "$password" | KELVO_CONF=$dir/kelvo.conf "$build/vantry-setup" init --admin admin >/dev/null
  sqlite3 "$dir/quillon.db" <<SQL
BEGIN;
CREATE TEMP TABLE seq AS WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $n)
  SELECT i FROM s;
INSERT INTO perms (namespace, uname, level) VALUES ('bench', 'admin', 63);
INSERT INTO "groups" ("group", descr, namespace) VALUES ('staff', 'Staff', 'bench');
INSERT INTO group_admin ("group", uname, namespace) VALUES ('staff', 'admin', 'bench');
INSERT INTO users (namespace, uname, passwd, full_name) SELECT 'bench', 'u' || i, 'x', 'User ' || i FROM seq;
INSERT INTO group_members (namespace, "group", uname) SELECT 'bench', 'staff', 'u' || i FROM seq;
INSERT INTO perms (namespace, uname, level) SELECT 'bench', 'm' || i, 8 FROM seq;
INSERT INTO group_admin ("group", uname, namespace) SELECT 'staff', 'm' || i, 'bench' FROM seq WHERE i % 2 = 1;
COMMIT;
ANALYZE;
SQL
}

export GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET
HTTP_AUTHORIZATION="Basic $(printf 'admin:%s' "$password" | base64)"
export HTTP_AUTHORIZATION
edit_query='NS=bench&ACTION=EDIT&group_name=staff'
add_query='NS=bench&ACTION=ADD&group_name=staff'

# page WORD QUERY: one request, as the web server would make it.
page() {
  PATH_INFO=/$1 QUERY_STRING=$2 "$build/vantry" || true
}

# check N: each page shows the box it should.
check() {
  local n=$1 edit add offered
  edit=$(page GM "$edit_query")
  offered=$(sed -n '/NAME=ADD>/,/<\/SELECT>/p' <<<"$edit" | grep -c '^<OPTION>m' || true)
  if ((offered != n / 2)); then
    echo "the edit page of $n users offers $offered administrators, not $((n / 2))" >&2
    head -c 2000 <<<"$edit" >&2
    exit 1
  fi
  add=$(page MM "$add_query")
  if ! grep -q 'NAME=USERS>$' <<<"$add" || grep -q '^<OPTION>' <<<"$add"; then
    echo "the add page of $n users does not show an empty box" >&2
    head -c 2000 <<<"$add" >&2
    exit 1
  fi
}

# measure WORD QUERY: prints the mean and minimum wall time and the mean CPU
# time (user and system) in ms. On a busy machine the wall time includes the
# wait for a processor; the CPU time does not.
measure() {
  local csv=$work/out.csv
  if command -v hyperfine >/dev/null; then
    PATH_INFO=/$1 QUERY_STRING=$2 hyperfine -N -i --style none --warmup 2 --runs "$runs" \
      --export-csv "$csv" "$build/vantry" >/dev/null 2>&1
    awk -F, 'NR == 2 { printf "%.1f %.1f %.1f\n", $2 * 1000, $7 * 1000, ($5 + $6) * 1000 }' "$csv"
  else
    local start end i
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do page "$1" "$2" >/dev/null; done
    end=$(date +%s%N)
    awk -v t=$((end - start)) -v r="$runs" 'BEGIN { printf "%.1f - -\n", t / r / 1e6 }'
  fi
}

# The group DELETE confirmation: the credential check and the page frame,
# no list; what every request costs whatever the namespace's size.
base_query='NS=bench&ACTION=DELETE&group_name=staff'
pages=(base edit add)
declare -A word=([base]=GM [edit]=GM [add]=MM)
declare -A query=([base]=$base_query [edit]=$edit_query [add]=$add_query)
declare -A label=([base]="frame only (group DELETE)" [edit]="group EDIT" [add]="member ADD")
declare -A result
for n in "${sizes[@]}"; do
  echo "$n users: making the database..." >&2
  populate "$work/$n" "$n"
  export KELVO_CONF=$work/$n/kelvo.conf
  check "$n"
  echo "$n users: timing..." >&2
  for p in "${pages[@]}"; do result[$p.$n]=$(measure "${word[$p]}" "${query[$p]}"); done
done

# A page's own work is its CPU time above that of the frame alone; linear
# work keeps the time per user level while the namespace grows tenfold.
printf '\n%s runs each, ms per request (own work: CPU time above the frame alone)\n\n' "$runs"
printf '| page                      | users  | wall mean | wall min | CPU mean | own work | per user |\n'
printf '| ------------------------- | ------ | --------- | -------- | -------- | -------- | -------- |\n'
for p in "${pages[@]}"; do
  for n in "${sizes[@]}"; do
    read -r mean min cpu <<<"${result[$p.$n]}"
    read -r _ _ frame <<<"${result[base.$n]}"
    own=$(awk -v a="$cpu" -v b="$frame" 'BEGIN { if (a == "-") print "-"; else printf "%.1f", a - b }')
    per_user=$(awk -v o="$own" -v n="$n" 'BEGIN { if (o == "-") print "-"; else printf "%.2f us", o * 1000 / n }')
    [[ $p == base ]] && own=- per_user=-
    printf '| %-25s | %6d | %9s | %8s | %8s | %8s | %8s |\n' "${label[$p]}" "$n" "$mean" "$min" "$cpu" "$own" "$per_user"
  done
done
