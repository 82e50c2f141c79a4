#!/usr/bin/env bash
# vantry-gate under load, run on demand (never by the tests).
#
#   bash bench/gate.sh
#
# One nginx (Debian's package) serves a small static file to 50 clients (wrk,
# 10 s per row), side by side in one run:
#   - unprotected;
#   - protected by nginx's own auth_basic, with an htpasswd file of the same
#     users and the same hashes: DES, then yescrypt;
#   - protected by the null authorizer (null-authorizer.c: a FastCGI program
#     on the gate's library, with the gate's number of threads, that admits
#     everything), behind the same auth_request: one request per connection,
#     then over connections nginx keeps open (fastcgi_keep_conn);
#   - protected by vantry-gate (auth_request over a unix socket, connections
#     kept open as in deploy/nginx) with a warm cache: on SQLite, on
#     PostgreSQL (a throwaway cluster, scripts/pg-cluster) directly and
#     through PgBouncer in transaction mode (scripts/pg-pooler), each with DES
#     and with yescrypt hashes; on SQLite also with one request per
#     connection;
#   - two gates on the one PostgreSQL through PgBouncer, nginx sharing the
#     requests between them, next to one gate.
# Then one client against a gate whose cache is off gives the cost of one
# uncached check, and one client, warm, a namespace of one area against one
# of 100,000 areas (users, memberships) on SQLite and on PostgreSQL. Prints
# requests per second, p99 latency, errors and answers other than 200 for
# each row, the ratios to auth_basic and to the null authorizer and whether
# the goals are met, and writes the table into bench/README.md. Loopback and
# unix sockets only; stops everything it started.
#
# Two attacks, in a table of their own: the median time of a request naming
# a user who does not exist against a wrong password of a yescrypt user,
# under a yescrypt configuration (goal: 0.8 to 1.25 of each other); and a
# right user's p50/p99, one client, while the throttle table is full and a
# flood of wrong passwords from ever-new addresses runs (goal: at most 2
# times the same figures without it), with the flooded gate's peak memory.
#
# Environment:
#   VANTRY_BENCH_SECONDS=N     seconds per loaded row (10)
#   VANTRY_BENCH_GATE_THREADS=N  --threads of the gates and of the null
#                              authorizer (unset: the gate's default, one per
#                              core)
#   VANTRY_BENCH_NO_README=1   print the table only, leave bench/README.md alone
#   VANTRY_BENCH_ATTACKS_ONLY=1  only the attacks, printed, README left alone
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
source "$bench_dir/../scripts/lib.sh"
repo=$repo_root
seconds=${VANTRY_BENCH_SECONDS:-10}
clients=50
users=10
admin="admin"
admin_password=Bench7pw
# Every user's password; the cache is keyed by the user, so each user is one
# cache entry.
user_password=Gate7pwd

# --- set-up ---------------------------------------------------------------------

ensure_packages "${build_packages[@]}" wrk sqlite3 curl
install_server_packages nginx postgresql pgbouncer

work=$(mktemp -d /tmp/vantry-bench-gate.XXXXXX)
# Apart from $work: the postgres user must be able to reach them.
pg_dir=$(mktemp -d /tmp/vantry-bench-pg.XXXXXX)
pooler_dir=$(mktemp -d /tmp/vantry-bench-pooler.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bash "$repo/scripts/pg-pooler" stop "$pooler_dir" 2>/dev/null || rmdir "$pooler_dir" 2>/dev/null || true
  bash "$repo/scripts/pg-cluster" stop "$pg_dir" 2>/dev/null || rmdir "$pg_dir" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

build=$repo/build-bench
say "building $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRY_TESTS=OFF >"$work/configure.log" || {
  cat "$work/configure.log" >&2
  die "configuring $build failed"
}
cmake --build "$build" -j2 >"$work/build.log" || {
  tail -n 40 "$work/build.log" >&2
  die "building $build failed"
}

# --- the databases --------------------------------------------------------------

pg_uri=$(bash "$repo/scripts/pg-cluster" start "$pg_dir")
pooled_uri=$(bash "$repo/scripts/pg-pooler" start "$pooler_dir" "$pg_uri")
declare -A auth_host=([sqlite]=$work/sqlite [pg]=$pg_uri [pooled]=$pooled_uri)

# conf ENGINE SCHEME: a configuration of that database whose new hashes are
# of SCHEME.
conf() {
  local file=$work/$1-$2.conf
  printf '[quillon]\nauth_host = %s\n[vantry]\npassword_scheme = %s\n' \
    "${auth_host[$1]}" "$2" >"$file"
  echo "$file"
}

manage() {
  local conf=$1 target=$2 expected=$3 page
  shift 3
  page=$(cgi_action "$build/vantry" "$conf" "$admin" "$admin_password" "$target" "$@")
  grep -qF "$expected" <<<"$page" || die "/$target did not report '$expected'"
}

# make_namespace ENGINE SCHEME: the namespace SCHEME with the users u01...,
# all members of the group readers, which the area /SCHEME admits; made
# through the management pages, so the users' hashes are of SCHEME.
make_namespace() {
  local conf i names=()
  conf=$(conf "$1" "$2")
  manage "$conf" NM/AN "New namespace added" NS=SuperUser "NAME=$2" DESCR=Bench "ADMINS=$admin"
  manage "$conf" PM/UP "User updated" NS=SuperUser "UNAME=$admin" "SPACE=$2" \
    USER_P=on AREA_P=on GROUP_P=on MEM_P=on
  for i in $(seq -w 1 "$users"); do
    manage "$conf" UM/AU "New user 'u$i' added" "NS=$2" "UNAME=u$i" "FULL_NAME=User $i" \
      "PASSWD=$user_password"
    names+=("USERS=u$i")
  done
  manage "$conf" GM/AG "New group 'readers' added" "NS=$2" GROUP=readers DESCR=Readers "ADMINS=$admin"
  manage "$conf" MM/AM "New group members added" "NS=$2" GROUP=readers "${names[@]}"
  manage "$conf" AM/AA "New area added" "NS=$2" NAME=bench "URL=/$2" INDEX_1=1 GROUP_1=readers "ACL_1=*"
}

say "making the databases"
mkdir -p "$work/sqlite"
printf '%s\n' "$admin_password" | KELVO_CONF=$(conf sqlite des) "$build/vantry-setup" init \
  --admin "$admin" >/dev/null
printf '%s\n' "$admin_password" | KELVO_CONF=$(conf pg des) "$build/vantry-setup" init \
  --admin "$admin" >/dev/null
for engine in sqlite pg; do
  # DES first: under yescrypt the management user's own hash turns yescrypt
  # at his next sign-in.
  make_namespace "$engine" des
  make_namespace "$engine" yescrypt
done

# --- many areas ------------------------------------------------------------------

# The namespaces one and big, alike for the ten users (their DES hashes, the
# group readers, the area over the bench's path), except that big also holds
# 99,999 other areas (each with an entry), 99,990 other users, 999 other
# groups and 99,990 other memberships. One SQL text for both engines.
many_areas_sql() {
  cat <<'EOF'
INSERT INTO namespaces (namespace, descr) VALUES ('one', 'Bench'), ('big', 'Bench');
INSERT INTO users (namespace, uname, passwd, full_name)
  SELECT n.namespace, u.uname, u.passwd, u.full_name FROM users u, namespaces n
  WHERE u.namespace = 'des' AND n.namespace IN ('one', 'big');
INSERT INTO "groups" ("group", descr, namespace) VALUES ('readers', '', 'one'), ('readers', '', 'big');
INSERT INTO group_members (namespace, "group", uname)
  SELECT u.namespace, 'readers', u.uname FROM users u WHERE u.namespace IN ('one', 'big');
INSERT INTO areas (name, url, namespace) VALUES ('bench', '/one', 'one'), ('bench', '/big', 'big');
INSERT INTO area_acl (name, "offset", "group", acl, namespace)
  VALUES ('bench', 1, 'readers', '*', 'one'), ('bench', 1, 'readers', '*', 'big');
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 99999)
INSERT INTO areas (name, url, namespace)
  SELECT 'area' || n, CASE WHEN n % 3 = 0 THEN 'http://h' || n || '.example/big'
    WHEN n % 3 = 1 THEN '/big/sub' || n ELSE '/d' || n || '/x' END, 'big' FROM c;
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 99999)
INSERT INTO area_acl (name, "offset", "group", acl, namespace)
  SELECT 'area' || n, 1, 'g' || (n % 999 + 1), 'GET', 'big' FROM c;
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 999)
INSERT INTO "groups" ("group", descr, namespace) SELECT 'g' || n, '', 'big' FROM c;
WITH RECURSIVE c(n) AS (SELECT 11 UNION ALL SELECT n + 1 FROM c WHERE n < 100000)
INSERT INTO users (namespace, uname, passwd, full_name)
  SELECT 'big', 'user' || n, (SELECT passwd FROM users WHERE namespace = 'des' AND uname = 'u01'),
    '' FROM c;
WITH RECURSIVE c(n) AS (SELECT 11 UNION ALL SELECT n + 1 FROM c WHERE n < 100000)
INSERT INTO group_members (namespace, "group", uname)
  SELECT 'big', 'g' || (n % 999 + 1), 'user' || n FROM c;
EOF
}
say "adding 100,000 areas, users and memberships"
many_areas_sql | sqlite3 -bail "$work/sqlite/quillon.db"
many_areas_sql | psql -q -X -v ON_ERROR_STOP=1 "$pg_uri" >/dev/null
psql -q -X -c 'ANALYZE' "$pg_uri"

# The htpasswd files: the same users with the same hashes as the SQLite
# namespaces.
for scheme in des yescrypt; do
  sqlite3 "$work/sqlite/quillon.db" \
    "select uname || ':' || passwd from users where namespace = '$scheme' order by uname" \
    >"$work/$scheme.htpasswd"
  [[ $(wc -l <"$work/$scheme.htpasswd") == "$users" ]] || die "no users in $work/$scheme.htpasswd"
done
# shellcheck disable=SC2016 # a literal $y$
grep -qF ':$y$' "$work/yescrypt.htpasswd" || die "the yescrypt users have no yescrypt hashes"

# --- the gates and nginx --------------------------------------------------------

# start_gate NAME ENGINE OPTION...: a gate on $work/gate-NAME.sock.
gate_threads=()
[[ -z ${VANTRY_BENCH_GATE_THREADS:-} ]] || gate_threads=(--threads "$VANTRY_BENCH_GATE_THREADS")
start_gate() {
  local socket=$work/gate-$1.sock
  KELVO_CONF=$(conf "$2" "${gate_scheme:-des}") "$build/vantry-gate" --listen "unix:$socket" "${gate_threads[@]}" "${@:3}" \
    2>>"$work/gate-$1.log" &
  pids+=($!)
  for _ in {1..100}; do
    [[ -S $socket ]] && return 0
    sleep 0.1
  done
  cat "$work/gate-$1.log" >&2
  die "the gate $1 did not start"
}

start_gate sqlite sqlite --cache-ttl 600
start_gate pg pg --cache-ttl 600
start_gate pooled pooled --cache-ttl 600
start_gate pooled2 pooled --cache-ttl 600
start_gate nocache sqlite --cache-size 0

# --- attacks: their gates -------------------------------------------------------
# timing: a yescrypt configuration, nothing remembered, nothing throttled, so
# that every request computes. flood: as a site runs it (a throttle table of
# 100,000 pairs), the client address taken from a header of the bench's own
# (X-Bench-Address) so that one machine can send from ever-new addresses.
gate_scheme=yescrypt start_gate timing sqlite --cache-size 0 --throttle-failures 0
start_gate flood sqlite --cache-ttl 600
flood_gate_pid=${pids[-1]}


# The null authorizer, with as many threads as the gates have.
cc -O2 -o "$work/null-authorizer" "$bench_dir/null-authorizer.c" -lfcgi -lpthread
null_threads=${VANTRY_BENCH_GATE_THREADS:-$(nproc)}
"$work/null-authorizer" "$work/null-closing.sock" "$null_threads" 2>>"$work/null.log" &
pids+=($!)
"$work/null-authorizer" "$work/null-kept.sock" "$null_threads" --keep-conn 2>>"$work/null.log" &
pids+=($!)
for socket in "$work/null-closing.sock" "$work/null-kept.sock"; do
  for _ in {1..100}; do
    [[ -S $socket ]] && break
    sleep 0.1
  done
done

# The upstreams whose connections nginx keeps open (docs/gate.md):
# one per gate, the null authorizer's, and one that shares the requests
# between two gates on the same PostgreSQL through PgBouncer.
upstreams=""
upstream() {
  local name=$1 socket
  upstreams+="    upstream $name {"$'\n'
  for socket in "${@:2}"; do upstreams+="        server unix:$socket;"$'\n'; done
  upstreams+="        keepalive 32;"$'\n'"    }"$'\n'
}
for gate in sqlite pg pooled nocache; do upstream "gate_$gate" "$work/gate-$gate.sock"; done
upstream null_kept "$work/null-kept.sock"
upstream gates_two "$work/gate-pooled.sock" "$work/gate-pooled2.sock"

# gate_location PATH NAME NAMESPACE TARGET: PATH protected by the authorizer
# at TARGET: an upstream of kept connections, or unix:SOCKET for one request
# per connection.
gate_location() {
  local keep=on
  [[ $4 != unix:* ]] || keep=off
  cat <<EOF
    location $1 { auth_request /_gate/$2/$3; }
    location = /_gate/$2/$3 {
        internal;
        fastcgi_pass_request_headers off;
        fastcgi_pass_request_body off;
        fastcgi_param REQUEST_METHOD \$request_method;
        fastcgi_param REQUEST_URI \$request_uri;
        fastcgi_param REMOTE_ADDR \$remote_addr;
        fastcgi_param SERVER_NAME \$host;
        fastcgi_param SERVER_PORT \$server_port;
        fastcgi_param HTTP_AUTHORIZATION \$http_authorization;
        fastcgi_param VANTRY_NAMESPACE $3;
        fastcgi_keep_conn $keep;
        fastcgi_pass $4;
    }
EOF
}

port=$(free_port)
paths=(/open/ /basic-des/ /basic-yescrypt/)
locations=""
for gate in sqlite pg pooled nocache; do
  for scheme in des yescrypt; do
    paths+=("/$scheme/$gate/")
    locations+=$(gate_location "/$scheme/$gate/" "$gate" "$scheme" "gate_$gate")$'\n'
  done
done
paths+=(/yescrypt/timing/ /des/flood/)
locations+=$(gate_location /yescrypt/timing/ timing yescrypt "unix:$work/gate-timing.sock")$'\n'
# shellcheck disable=SC2016 # nginx's variables, literally
locations+=$(gate_location /des/flood/ flood des "unix:$work/gate-flood.sock" | sed 's/\$remote_addr/$http_x_bench_address/')$'\n'
# One area against 100,000, each engine.
for gate in sqlite pg; do
  for ns in one big; do
    paths+=("/$ns/$gate/")
    locations+=$(gate_location "/$ns/$gate/" "$gate" "$ns" "gate_$gate")$'\n'
  done
done
# The same namespace through other ways to the authorizers.
declare -A target=([null-closing]="unix:$work/null-closing.sock" [null-kept]=null_kept
  [sqlite-closing]="unix:$work/gate-sqlite.sock" [two]=gates_two)
for way in "${!target[@]}"; do
  paths+=("/des/$way/")
  locations+=$(gate_location "/des/$way/" "$way" des "${target[$way]}")$'\n'
done
for path in "${paths[@]}"; do
  mkdir -p "$work/htdocs$path"
  printf 'a small static file\n' >"$work/htdocs${path}f.txt"
done
mkdir -p "$work/nginx/tmp"
cat >"$work/nginx/nginx.conf" <<EOF
user root;
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
$upstreams
    client_body_temp_path $work/nginx/tmp;
    fastcgi_temp_path $work/nginx/tmp;
    proxy_temp_path $work/nginx/tmp;
    uwsgi_temp_path $work/nginx/tmp;
    scgi_temp_path $work/nginx/tmp;
    server {
        listen 127.0.0.1:$port;
        root $work/htdocs;
        location /basic-des/ {
            auth_basic bench;
            auth_basic_user_file $work/des.htpasswd;
        }
        location /basic-yescrypt/ {
            auth_basic bench;
            auth_basic_user_file $work/yescrypt.htpasswd;
        }
$locations
    }
}
EOF
nginx -t -p "$work/nginx" -c "$work/nginx/nginx.conf" >/dev/null 2>&1 || {
  nginx -t -p "$work/nginx" -c "$work/nginx/nginx.conf"
  die "nginx refuses its configuration"
}
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
for _ in {1..100}; do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

url=http://127.0.0.1:$port
# Every path must answer 200 to every user before it is timed.
for path in "${paths[@]}"; do
  for i in $(seq -w 1 "$users"); do
    status=$(curl -s -o /dev/null -w '%{http_code}' -u "u$i:$user_password" "$url${path}f.txt")
    [[ $status == 200 ]] || die "$path answers u$i with $status"
  done
done
status=$(curl -s -o /dev/null -w '%{http_code}' -u "u01:wrong-pw" "$url/des/sqlite/f.txt")
[[ $status == 401 ]] || die "a wrong password gets $status, not 401, from the gate"

# Each request carries the credentials of the next user in turn.
{
  printf 'local credentials = {'
  for i in $(seq -w 1 "$users"); do
    printf '"Basic %s",' "$(printf 'u%s:%s' "$i" "$user_password" | base64 -w 0)"
  done
  printf '}\nlocal n = 0\n'
  cat <<'EOF'
request = function()
  n = n + 1
  return wrk.format(nil, nil, {["Authorization"] = credentials[n % #credentials + 1]})
end
EOF
} >"$work/users.lua"

# --- measuring ------------------------------------------------------------------

# wrk's duration (123.45us, 6.7ms, 1.2s) in ms.
in_ms() {
  awk -v d="$1" 'BEGIN {
    f = 1
    if (d ~ /us$/) f = 0.001; else if (d ~ /ms$/) f = 1; else if (d ~ /m$/) f = 60000; else if (d ~ /s$/) f = 1000
    sub(/[a-z]+$/, "", d); printf "%.2f", d * f }'
}

# settle: waits until nginx answers at once again. auth_basic hashes inside
# nginx's event loop, so after a yescrypt row its workers still work off the
# requests that wrk left behind, and the next row would pay for them.
settle() {
  local took
  for _ in {1..120}; do
    took=$(curl -s -o /dev/null -w '%{time_total}' "$url/open/f.txt")
    awk -v t="$took" 'BEGIN { exit !(t < 0.05) }' && return 0
    sleep 0.5
  done
  say "nginx still slow after a minute; measuring anyway"
}

# load PATH CONNECTIONS DURATION: sets rps, p99 and mean (ms), bad (socket
# errors and answers other than 2xx/3xx).
load() {
  local out=$work/wrk.out threads=2
  (($2 > 1)) || threads=1
  settle
  wrk -t"$threads" -c"$2" -d"$3s" --timeout 30s --latency -s "$work/users.lua" \
    "$url${1}f.txt" >"$out"
  rps=$(awk '/^Requests\/sec:/ { printf "%.1f", $2 }' "$out")
  p99=$(in_ms "$(awk '$1 == "99%" { print $2 }' "$out")")
  mean=$(in_ms "$(awk '$1 == "Latency" { print $2; exit }' "$out")")
  bad=$(awk '/^  Non-2xx or 3xx responses:/ { n += $NF }
    /^  Socket errors:/ { gsub(/,/, ""); n += $4 + $6 + $8 + $10 }
    END { print n + 0 }' "$out")
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
meets() { awk -v r="$1" -v g="$2" 'BEGIN { exit !(r != "-" && r >= g) }'; }

rows=()
missed=()
declare -A measured

# --- attacks: what a name costs, a full throttle under a flood ------------------

# one_client_lua FILE USER PASSWORD: each request with those credentials,
# from one client address (for the flood gate).
one_client_lua() {
  printf 'local headers = {["Authorization"] = "Basic %s", ["X-Bench-Address"] = "203.0.113.1"}\n' \
    "$(printf '%s:%s' "$2" "$3" | base64 -w 0)" >"$1"
  printf 'request = function() return wrk.format(nil, nil, headers) end\n' >>"$1"
}
one_client_lua "$work/right.lua" u01 "$user_password"
# Wrong passwords from ever-new addresses: every request a new (address,
# user) pair. FLOOD_RUN keeps the addresses of one run apart from the last
# one's; FLOOD_DELAY_MS, when set, spaces each connection's requests.
cat >"$work/flood.lua" <<LUA
local threads = 0
setup = function(thread)
  threads = threads + 1
  thread:set("id", threads)
end
local header = {["Authorization"] = "Basic $(printf 'u02:wrong-pw' | base64 -w 0)"}
local n = 0
local pause = tonumber(os.getenv("FLOOD_DELAY_MS") or "")
request = function()
  n = n + 1
  header["X-Bench-Address"] = string.format("fd00:%s:%x::%x", os.getenv("FLOOD_RUN") or "0", id, n)
  return wrk.format(nil, nil, header)
end
if pause then delay = function() return pause end end
LUA

# one_client SCRIPT PATH SECONDS: one connection; sets p50 and p99 (ms).
one_client() {
  local out=$work/wrk-one.out
  settle
  wrk -t1 -c1 -d"$3s" --timeout 30s --latency -s "$1" "$url${2}f.txt" >"$out"
  p50=$(in_ms "$(awk '$1 == "50%" { print $2 }' "$out")")
  p99=$(in_ms "$(awk '$1 == "99%" { print $2 }' "$out")")
}
within() { awk -v r="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(r != "-" && r >= lo && r <= hi) }'; }

attack_rows=()
# median FILE: the median of the times (s) in FILE, in ms.
median() {
  sort -n "$1" | awk '{ v[NR] = $1 }
    END { printf "%.2f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) * 1000 }'
}
say "attacks: an unknown name against a wrong password, yescrypt configuration"
# In turns, one request of each, so that the machine's load weighs on both
# alike; every answer must be 401.
settle
for _ in {1..40}; do
  for who in unknown wrong; do
    credentials=nobody-here:$user_password
    [[ $who == unknown ]] || credentials=u01:wrong-pw
    read -r status took < <(curl -s -o /dev/null -w '%{http_code} %{time_total}\n' -u "$credentials" \
      "$url/yescrypt/timing/f.txt")
    [[ $status == 401 ]] || die "the $who name got $status, not 401"
    echo "$took" >>"$work/$who.times"
  done
done
unknown_p50=$(median "$work/unknown.times")
wrong_p50=$(median "$work/wrong.times")
name_ratio=$(ratio "$unknown_p50" "$wrong_p50")
verdict=met
within "$name_ratio" 0.8 1.25 || {
  verdict=missed
  missed+=("an unknown name costs $name_ratio x a wrong password")
}
attack_rows+=("| unknown user vs wrong password, yescrypt configuration, medians of 40 each in turns (one client) | $unknown_p50 ms | $wrong_p50 ms | $name_ratio | 0.8 to 1.25 ($verdict) |")
say "unknown name: $unknown_p50 ms, wrong password: $wrong_p50 ms (medians), ratio $name_ratio"

say "attacks: a right user while a full throttle table takes a flood of new pairs"
one_client "$work/right.lua" /des/flood/ "$seconds"
quiet_p50=$p50 quiet_p99=$p99
# Fill the table: more new pairs than it holds, as fast as they come.
filled=0 run=0
while ((filled < 110000)); do
  run=$((run + 1))
  FLOOD_RUN=$run wrk -t2 -c8 -d10s -s "$work/flood.lua" "$url/des/flood/f.txt" >"$work/fill.out"
  filled=$((filled + $(awk '/requests in/ { print $1 }' "$work/fill.out")))
done
# Then 8 connections, each sending a new pair every 10 ms, around the measure.
FLOOD_RUN=$((run + 1)) FLOOD_DELAY_MS=10 wrk -t2 -c8 -d"$((seconds + 4))s" -s "$work/flood.lua" \
  "$url/des/flood/f.txt" >"$work/flood.out" &
flood_pid=$!
sleep 2
one_client "$work/right.lua" /des/flood/ "$seconds"
wait "$flood_pid"
flood_rps=$(awk '/^Requests\/sec:/ { printf "%.0f", $2 }' "$work/flood.out")
flood_memory=$(awk '/^VmHWM:/ { printf "%.0f MB", $2 / 1024 }' "/proc/$flood_gate_pid/status")
declare -A flooded=([50]=$p50 [99]=$p99) quiet=([50]=$quiet_p50 [99]=$quiet_p99)
for q in 50 99; do
  flood_ratio=$(ratio "${flooded[$q]}" "${quiet[$q]}")
  verdict=met
  if [[ $flood_ratio == - ]] || ! meets 2 "$flood_ratio"; then
    verdict=missed
    missed+=("a right user's p$q under a flood: $flood_ratio x the quiet figure")
  fi
  attack_rows+=("| right user's p$q, throttle table full ($filled new pairs sent first), flood of $flood_rps new pairs/s (one client) | ${flooded[$q]} ms | ${quiet[$q]} ms quiet | $flood_ratio | at most 2 ($verdict) |")
done
attack_rows+=("| the flooded gate's peak memory (VmHWM) | $flood_memory | | | |")
say "right user under the flood ($flood_rps new pairs/s): p50 $p50 ms, p99 $p99 ms; quiet: p50 $quiet_p50 ms, p99 $quiet_p99 ms; the gate's peak memory $flood_memory"

attack_table() {
  printf '| attack | figure | quiet or compared | ratio | goal |\n'
  printf '| --- | --- | --- | --- | --- |\n'
  printf '%s\n' "${attack_rows[@]}"
}
if [[ ${VANTRY_BENCH_ATTACKS_ONLY:-} == 1 ]]; then
  printf '\n%s\n' "$(attack_table)"
  if ((${#missed[@]} > 0)); then
    say "goals missed:"
    printf '  %s\n' "${missed[@]}"
    exit 1
  fi
  exit 0
fi

say "$clients clients for ${seconds} s per row"
declare -A label=([/open/]=unprotected [/basic-des/]="nginx auth_basic, DES"
  [/basic-yescrypt/]="nginx auth_basic, yescrypt")
for path in /open/ /basic-des/ /basic-yescrypt/; do
  load "$path" "$clients" "$seconds"
  measured[$path]=$rps
  rows+=("| ${label[$path]} | $rps | $p99 ms | $bad | | | |")
  ((bad == 0)) || missed+=("${label[$path]}: $bad errors or unexpected statuses")
  say "${label[$path]}: $rps requests/s, p99 $p99 ms, $bad bad"
done

# The floor of any authorizer outside nginx, both ways of connecting.
declare -A null_label=([/des/null-closing/]="null authorizer, one request per connection"
  [/des/null-kept/]="null authorizer, kept connections")
for path in /des/null-closing/ /des/null-kept/; do
  load "$path" "$clients" "$seconds"
  measured[$path]=$rps
  rows+=("| ${null_label[$path]} | $rps | $p99 ms | $bad | $(ratio "$rps" "${measured[/basic-des/]}") | | |")
  ((bad == 0)) || missed+=("${null_label[$path]}: $bad errors or unexpected statuses")
  say "${null_label[$path]}: $rps requests/s, p99 $p99 ms, $bad bad"
done

# paired PATH BASELINE: PATH and BASELINE loaded in alternating halves of the
# time (BASELINE, PATH, PATH, BASELINE), so that what other work on the
# machine does to one it does to the other; sets rps, p99 (the worse half)
# and bad of PATH, and base_rps of BASELINE.
paired() {
  local half=$(((seconds + 1) / 2)) first_rps first_p99 first_bad base_first
  load "$2" "$clients" "$half"
  base_first=$rps
  load "$1" "$clients" "$half"
  first_rps=$rps first_p99=$p99 first_bad=$bad
  load "$1" "$clients" "$half"
  rps=$(awk -v a="$first_rps" -v b="$rps" 'BEGIN { printf "%.1f", (a + b) / 2 }')
  p99=$(awk -v a="$first_p99" -v b="$p99" 'BEGIN { printf "%.2f", (a > b ? a : b) }')
  bad=$((first_bad + bad))
  local path_rps=$rps path_p99=$p99 path_bad=$bad
  load "$2" "$clients" "$half"
  base_rps=$(awk -v a="$base_first" -v b="$rps" 'BEGIN { printf "%.1f", (a + b) / 2 }')
  rps=$path_rps p99=$path_p99 bad=$path_bad
}

# gate_row LABEL PATH BASELINE GOAL: a gate's row, measured against the null
# authorizer at BASELINE in alternating rounds: its ratios to auth_basic and
# to the null authorizer (goal: at least GOAL times).
gate_row() {
  local to_des to_yescrypt to_null verdict_yescrypt=met verdict_null=met
  paired "$2" "$3"
  measured[$2]=$rps
  to_des=$(ratio "$rps" "${measured[/basic-des/]}")
  to_yescrypt=$(ratio "$rps" "${measured[/basic-yescrypt/]}")
  to_null=$(ratio "$rps" "$base_rps")
  meets "$to_yescrypt" 20 || {
    verdict_yescrypt=missed
    missed+=("$1: $to_yescrypt x auth_basic yescrypt")
  }
  meets "$to_null" "$4" || {
    verdict_null=missed
    missed+=("$1: $to_null x the null authorizer")
  }
  ((bad == 0)) || missed+=("$1: $bad errors or unexpected statuses")
  rows+=("| $1 | $rps | $p99 ms | $bad | $to_des | $to_yescrypt ($verdict_yescrypt) | $to_null of $base_rps (goal >= $4, $verdict_null) |")
  say "$1: $rps requests/s, p99 $p99 ms, $bad bad, $to_null x the null authorizer ($base_rps)"
}

declare -A engine_name=([sqlite]=SQLite [pg]="PostgreSQL" [pooled]="PostgreSQL through PgBouncer")
declare -A null_goal=([sqlite]=0.9 [pg]=0.8 [pooled]=0.8)
for gate in sqlite pg pooled; do
  for scheme in des yescrypt; do
    gate_row "vantry-gate, ${engine_name[$gate]}, $scheme, warm cache" "/$scheme/$gate/" \
      /des/null-kept/ "${null_goal[$gate]}"
  done
done
gate_row "vantry-gate, SQLite, des, warm cache, one request per connection" /des/sqlite-closing/ \
  /des/null-closing/ 0.9

# Two gates on the one database through PgBouncer, against one gate, in
# alternating rounds: the requests/s of both together.
paired /des/two/ /des/pooled/
two=$(ratio "$rps" "$base_rps")
rows+=("| two vantry-gates on one PostgreSQL through PgBouncer, des, warm cache, together | $rps | $p99 ms | $bad | $(ratio "$rps" "${measured[/basic-des/]}") | | $two x one gate through PgBouncer ($base_rps in alternating rounds) |")
((bad == 0)) || missed+=("two gates: $bad errors or unexpected statuses")
say "two gates: $rps requests/s ($two x one gate), p99 $p99 ms, $bad bad"

# One client, one request at a time: the unprotected file, then the gate with
# its cache off; the difference is one check, hash included.
load /open/ 1 5
open_mean=$mean
uncached=()
for scheme in des yescrypt; do
  load "/$scheme/nocache/" 1 5
  cost=$(awk -v a="$mean" -v b="$open_mean" 'BEGIN { printf "%.2f", a - b }')
  uncached+=("| one uncached check, SQLite, $scheme (one client) | $mean ms per request | | $bad | $cost ms more than unprotected ($open_mean ms) | | |")
  say "uncached $scheme: $mean ms per request ($cost ms more than unprotected)"
done
rows+=("${uncached[@]}")

# One client, warm: a namespace of one area against one of 100,000 areas (and
# 100,000 users, 1,000 groups, 100,000 memberships), each engine; then
# PostgreSQL against SQLite.
# The two alternate, three times, and each gives its median: the load of a
# shared machine drifts more than one of these differs from the other.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
declare -A one_area_mean
for gate in sqlite pg; do
  one_means=() big_means=()
  for _ in 1 2 3; do
    load "/one/$gate/" 1 3
    one_means+=("$mean")
    load "/big/$gate/" 1 3
    big_means+=("$mean")
  done
  one_area_mean[$gate]=$(median "${one_means[@]}")
  mean=$(median "${big_means[@]}")
  growth=$(ratio "$mean" "${one_area_mean[$gate]}")
  verdict=met
  awk -v r="$growth" 'BEGIN { exit !(r != "-" && r <= 1.2) }' || {
    verdict=missed
    missed+=("gate, ${engine_name[$gate]}: 100,000 areas cost $growth x one area")
  }
  rows+=("| 1 area vs 100,000 areas, ${engine_name[$gate]} (one client, warm) | ${one_area_mean[$gate]} vs $mean ms per request | | $bad | $growth x (goal <= 1.2, $verdict) | |")
  say "1 vs 100,000 areas, $gate: ${one_area_mean[$gate]} vs $mean ms per request ($growth x)"
done
pg_to_sqlite=$(ratio "${one_area_mean[pg]}" "${one_area_mean[sqlite]}")
verdict=met
awk -v r="$pg_to_sqlite" 'BEGIN { exit !(r != "-" && r <= 2) }' || {
  verdict=missed
  missed+=("gate, one at a time: PostgreSQL $pg_to_sqlite x SQLite")
}
rows+=("| PostgreSQL vs SQLite, one at a time (one client, warm) | ${one_area_mean[pg]} vs ${one_area_mean[sqlite]} ms per request | | | $pg_to_sqlite x (goal <= 2, $verdict) | |")
say "PostgreSQL vs SQLite, one at a time: $pg_to_sqlite x"

# --- report ---------------------------------------------------------------------

table=$(
  printf 'Measured %s on %s, nginx %s; %d clients, %d s per row, %d users taking turns.\n\n' \
    "$(date -u +%Y-%m-%d)" "$(machine_description)" "$(nginx -v 2>&1 | sed 's|.*/||')" \
    "$clients" "$seconds" "$users"
  printf '| protection | requests/s | p99 latency | errors and answers other than 200 | ratio to auth_basic DES | ratio to auth_basic yescrypt (goal >= 20) | ratio to the null authorizer on the same kind of connection, in alternating rounds (its requests/s) |\n'
  printf '| --- | --- | --- | --- | --- | --- | --- |\n'
  printf '%s\n' "${rows[@]}"
  printf '\n'
  attack_table
)
printf '\n%s\n' "$table"
if [[ ${VANTRY_BENCH_NO_README:-} != 1 ]]; then
  write_results "$bench_dir/README.md" "gate results" "$table"
fi
if ((${#missed[@]} > 0)); then
  say "goals missed:"
  printf '  %s\n' "${missed[@]}"
  exit 1
fi
say "every goal met"
