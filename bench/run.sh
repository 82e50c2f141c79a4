#!/usr/bin/env bash
# The performance benchmark, run on demand (never by the tests).
#
#   bash bench/run.sh
#
# Builds a release binary (build-bench/) and the baselines, makes the
# databases (SQLite, a throwaway PostgreSQL server through scripts/pg-cluster,
# PgBouncer in transaction mode in front of it through scripts/pg-pooler), and
# measures whole processes side by side: start-up on both engines, the user
# list of large namespaces, the start page under load through lighttpd and
# concurrent additions. Prints every figure with its ratio to its baseline and
# whether the goal is met, and writes the table into bench/README.md.
# Everything runs on loopback and Unix sockets, and stops by itself.
#
# Environment:
#   VANTRY_BENCH_CMAKE_ARGS   extra arguments for configuring the build (in
#                             build-bench-custom/), e.g. -DVANTRY_STATIC_LIBS=OFF
#                             to time the plain link
#   VANTRY_BENCH_NO_README=1  print the table only, leave bench/README.md alone
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
source "$bench_dir/../scripts/lib.sh"
repo=$repo_root

# --- set-up ---------------------------------------------------------------------

ensure_packages "${build_packages[@]}" hyperfine wrk sqlite3 time
install_server_packages postgresql lighttpd pgbouncer

work=$(mktemp -d /tmp/vantry-bench.XXXXXX)
# Apart from $work: the postgres user must be able to reach them.
pg_dir=$(mktemp -d /tmp/vantry-bench-pg.XXXXXX)
pooler_dir=$(mktemp -d /tmp/vantry-bench-pooler.XXXXXX)
web_pid=
stop_web() {
  [[ -n $web_pid ]] || return 0
  kill "$web_pid" 2>/dev/null || true
  wait "$web_pid" 2>/dev/null || true
  web_pid=
}
cleanup() {
  stop_web
  bash "$repo/scripts/pg-pooler" stop "$pooler_dir" 2>/dev/null || rmdir "$pooler_dir" 2>/dev/null || true
  bash "$repo/scripts/pg-cluster" stop "$pg_dir" 2>/dev/null || rmdir "$pg_dir" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

read -ra extra_cmake_args <<<"${VANTRY_BENCH_CMAKE_ARGS:-}"
# Options stay in a build folder's cache: other options get a folder of their own.
build=$repo/build-bench
((${#extra_cmake_args[@]} == 0)) || build=$repo/build-bench-custom
say "building $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTRY_TESTS=OFF \
  "${extra_cmake_args[@]}" >"$work/configure.log" || {
  cat "$work/configure.log" >&2
  die "configuring $build failed"
}
cmake --build "$build" -j 2 >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log" >&2
  die "building $build failed"
}
vantry=$build/vantry
ldd "$vantry" | grep -q libpq && die "$vantry loads libpq at start-up"

# The program as it was before the audit log, to show what the log costs an
# addition: `main` while it has no log yet, else the newest commit on the
# first-parent line of HEAD without client/audit.cpp (on main: the state just
# before the log was merged), unless VANTRY_BENCH_BEFORE_REF names another.
lacks_log() { ! git -C "$repo" cat-file -e "$1:client/audit.cpp" 2>/dev/null; }
before_ref=${VANTRY_BENCH_BEFORE_REF:-}
if [[ -z $before_ref ]] && git -C "$repo" rev-parse -q --verify main >/dev/null && lacks_log main; then
  before_ref=main
fi
if [[ -z $before_ref ]]; then
  while read -r commit; do
    if lacks_log "$commit"; then
      before_ref=$commit
      break
    fi
  done < <(git -C "$repo" rev-list --first-parent HEAD)
  [[ -n $before_ref ]] || die "cannot find a commit before the audit log"
fi
before_rev=$(git -C "$repo" rev-parse --verify "$before_ref^{commit}") ||
  die "no commit $before_ref"
before_build=$repo/build-bench-before
if [[ $(cat "$before_build/rev" 2>/dev/null) != "$before_rev" ]]; then
  rm -rf "$before_build"
  mkdir -p "$before_build/src"
  git -C "$repo" archive "$before_rev" | tar -x -C "$before_build/src"
  echo "$before_rev" >"$before_build/rev"
fi
say "building the program before the audit log ($before_ref, ${before_rev:0:12})"
cmake -S "$before_build/src" -B "$before_build/out" -DCMAKE_BUILD_TYPE=Release -DVANTRY_TESTS=OFF \
  "${extra_cmake_args[@]}" >"$work/configure-before.log" || {
  cat "$work/configure-before.log" >&2
  die "configuring $before_build failed"
}
cmake --build "$before_build/out" -j 2 --target vantry >"$work/build-before.log" 2>&1 || {
  tail -n 40 "$work/build-before.log" >&2
  die "building $before_build failed"
}
vantry_before=$before_build/out/vantry

baseline=$work/baseline-cgi
cc -O2 -static -o "$baseline" "$bench_dir/baseline-cgi.c"
# The same program linked as usual: the floor of any dynamically linked one.
cc -O2 -o "$work/baseline-cgi-dynamic" "$bench_dir/baseline-cgi.c" -Wl,--no-as-needed -lm
pg_client=$work/pg-client
cc -O2 -I"$(pkg-config --variable=includedir libpq)" -o "$pg_client" "$bench_dir/pg-client.c" -lpq

password=bench-pw
auth="Basic $(printf 'admin:%s' "$password" | base64)"
make_conf() { # make_conf FILE AUTH_HOST
  printf '[quillon]\nauth_host = %s\n' "$2" >"$1"
}
mkdir "$work/data"
sqlite_conf=$work/sqlite.conf
make_conf "$sqlite_conf" "$work/data"
printf '%s\n' "$password" | KELVO_CONF=$sqlite_conf "$build/vantry-setup" init --admin admin >/dev/null
db=$work/data/quillon.db

pg_uri=$(bash "$repo/scripts/pg-cluster" start "$pg_dir")
pooled_uri=$(bash "$repo/scripts/pg-pooler" start "$pooler_dir" "$pg_uri")
pg_conf=$work/pg.conf
pooled_conf=$work/pooled.conf
make_conf "$pg_conf" "$pg_uri"
make_conf "$pooled_conf" "$pooled_uri"
printf '%s\n' "$password" | KELVO_CONF=$pg_conf "$build/vantry-setup" init --admin admin >/dev/null

# The namespaces of the user list: big10k and big100k with that many users,
# load for the concurrent additions, and empty. The stored hash is that of no
# password: these users never sign in.
sqlite_fill="
with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
insert into users (namespace, uname, passwd, full_name)
  select 'big100k', printf('user%06d', i), 'xxxxxxxxxxxxx', 'User ' || i from n
  union all select 'big10k', printf('user%06d', i), 'xxxxxxxxxxxxx', 'User ' || i
  from n where i <= 10000;"
pg_fill="
insert into users (namespace, uname, passwd, full_name)
  select 'big100k', 'user' || lpad(i::text, 6, '0'), 'xxxxxxxxxxxxx', 'User ' || i
  from generate_series(1, 100000) i
  union all select 'big10k', 'user' || lpad(i::text, 6, '0'), 'xxxxxxxxxxxxx', 'User ' || i
  from generate_series(1, 10000) i;
analyze;"
rights="
insert into namespaces (namespace, descr) values
  ('big100k', ''), ('big10k', ''), ('load', ''), ('empty', ''), ('adds', '');
insert into perms (namespace, uname, level) values ('big100k', 'admin', 63),
  ('big10k', 'admin', 63), ('load', 'admin', 63), ('empty', 'admin', 63), ('adds', 'admin', 63);"
say "filling the databases"
sqlite3 "$db" "$sqlite_fill $rights"
psql -X -q -v ON_ERROR_STOP=1 -d "$pg_uri" -c "$pg_fill" -c "$rights" >/dev/null

# --- measuring ------------------------------------------------------------------

export GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1 REQUEST_METHOD=GET

# cgi_env CONF AUTH PATH QUERY: the environment of one CGI request, for env(1).
cgi_env() {
  printf '%s\n' "KELVO_CONF=$1" "HTTP_AUTHORIZATION=$2" "PATH_INFO=$3" "QUERY_STRING=$4"
}

# check_output NAME EXPECTED ENV-LINES -- COMMAND...: runs the command once and
# stops the benchmark unless its output holds EXPECTED.
check_output() {
  local name=$1 expected=$2 envs=$3
  shift 4
  local out=$work/check.out
  mapfile -t env_args <<<"$envs"
  env "${env_args[@]}" "$@" >"$out" 2>&1 || true
  grep -qF -- "$expected" "$out" || {
    head -c 2000 "$out" >&2
    die "$name: the output lacks \"$expected\""
  }
}

# time_it NAME RUNS ENV-LINES -- COMMAND...: times the command with hyperfine
# (whole processes, output to /dev/null) and appends every run's seconds to
# $work/times/NAME. Called in rounds, so that what a busy machine does to one
# figure it does to its baseline too.
mkdir "$work/times"
time_it() {
  local name=$1 runs=$2 envs=$3
  shift 4
  local json=$work/run.json
  mapfile -t env_args <<<"$envs"
  env "${env_args[@]}" hyperfine -N -i --style none --warmup 3 --runs "$runs" \
    --export-json "$json" -- "$(printf '%q ' "$@")" >/dev/null 2>"$work/hyperfine.err" || {
    cat "$work/hyperfine.err" >&2
    die "hyperfine failed on $name"
  }
  awk '/"times"/ { on = 1; next } on && /\]/ { on = 0 } on { gsub(/[ ,]/, ""); print }' \
    "$json" >>"$work/times/$name"
  # The processor time of the runs, user and system: what the figure costs,
  # whatever else the machine is running.
  awk -F: '/"(user|system)"/ { gsub(/[ ,]/, "", $2); t += $2 } END { print t }' \
    "$json" >>"$work/times/$name.cpu"
}

# median NAME: the median of the recorded runs, in ms.
median() {
  sort -g "$work/times/$1" | awk '{ t[NR] = $1 } END {
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2; printf "%.2f", m * 1000 }'
}

# cpu_mean NAME: the mean processor time of the recorded rounds, in s.
cpu_mean() { awk '{ s += $1; n++ } END { print s / n }' "$work/times/$1.cpu"; }
# cpu_ratio NAME BASELINE-NAME: the ratio of the mean processor times.
cpu_ratio() { ratio "$(cpu_mean "$1")" "$(cpu_mean "$2")"; }

rows=()
missed=()
# row WHAT VALUE UNIT BASELINE-NAME BASELINE RATIO GOAL MET
row() {
  rows+=("$(printf '| %s | %s %s | %s | %s | %s | %s |' "$1" "$2" "$3" "$4" "$5" "$6" "$7")")
  printf '%-58s %10s %-4s %-34s %10s  x%-13s %-8s %s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8"
  [[ $8 != "missed" ]] || missed+=("$1")
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# verdict RATIO OP LIMIT: "met" or "missed".
verdict() {
  awk -v r="$1" -v l="$3" -v op="$2" 'BEGIN {
    ok = op == "<=" ? r <= l : r >= l; print ok ? "met" : "missed" }'
}
# compare WHAT NAME BASELINE-WHAT BASELINE-NAME LIMIT: a row of medians; the
# goal is judged on the times, the ratio of processor times follows in
# parentheses.
compare() {
  local value base r
  value=$(median "$2")
  base=$(median "$4")
  r=$(ratio "$value" "$base")
  row "$1" "$value" ms "$3" "$base ms" "$r ($(cpu_ratio "$2" "$4"))" "<= $5" \
    "$(verdict "$r" "<=" "$5")"
}
info() { # info WHAT NAME BASELINE-WHAT BASELINE-NAME: a row without a goal
  local value base
  value=$(median "$2")
  base=$(median "$4")
  row "$1" "$value" ms "$3" "$base ms" "$(ratio "$value" "$base") ($(cpu_ratio "$2" "$4"))" "-" "-"
}

printf '\n%-58s %15s %-34s %10s  %-14s %-8s %s\n' "" value baseline "" "ratio (cpu)" goal ""

# 1. Start-up, embedded engine.
say "start-up on the embedded engine"
refused_env=$(cgi_env "$sqlite_conf" "" "" "")
start_env=$(cgi_env "$sqlite_conf" "$auth" "" "")
# The same page for a management user with a yescrypt hash, under the
# configuration that a new installation gets: every page checks the password
# anew, so this is what the hash adds to each.
yescrypt_conf=$work/yescrypt.conf
printf '[quillon]\nauth_host = %s\n[vantry]\npassword_scheme = yescrypt\n' "$work/data" \
  >"$yescrypt_conf"
printf '%s\n' "$password" | KELVO_CONF=$yescrypt_conf "$build/vantry-setup" init --admin yadmin \
  >/dev/null
yescrypt_env=$(cgi_env "$yescrypt_conf" "Basic $(printf 'yadmin:%s' "$password" | base64)" "" "")
# shellcheck disable=SC2016 # the prefix of a yescrypt hash
[[ $(sqlite3 "$db" "select passwd from users where uname = 'yadmin'") == '$y$'* ]] ||
  die "yadmin's password has no yescrypt hash"
check_output refused "Status: 401" "$refused_env" -- "$vantry"
check_output "start page" "Please select a namespace" "$start_env" -- "$vantry"
check_output "start page, yescrypt" "Please select a namespace" "$yescrypt_env" -- "$vantry"
check_output baseline "A fixed page" "$refused_env" -- "$baseline"
for _ in 1 2 3; do
  time_it baseline 200 "$refused_env" -- "$baseline"
  time_it dynamic 200 "$refused_env" -- "$work/baseline-cgi-dynamic"
  time_it refused 200 "$refused_env" -- "$vantry"
  time_it start 200 "$start_env" -- "$vantry"
  time_it start-yescrypt 40 "$yescrypt_env" -- "$vantry"
done
compare "refused before the database (401), SQLite" refused "static C CGI" baseline 1.2
compare "start page, SQLite" start "static C CGI" baseline 1.5
info "the same C CGI linked dynamically (libc, libm)" dynamic "static C CGI" baseline
# Judged on the time itself: above 150 ms a page would feel slow, and sha512
# would be the better default for new installations.
yescrypt_ms=$(median start-yescrypt)
row "start page, SQLite, yescrypt hash" "$yescrypt_ms" ms "the same, DES hash" "$(median start) ms" \
  "$(ratio "$yescrypt_ms" "$(median start)") ($(cpu_ratio start-yescrypt start))" "<= 150 ms" \
  "$(verdict "$yescrypt_ms" "<=" 150)"

# 2. Start-up, server engine, directly and through the pooler.
say "start-up on the server engine"
for how in direct pooled; do
  if [[ $how == direct ]]; then uri=$pg_uri conf=$pg_conf; else uri=$pooled_uri conf=$pooled_conf; fi
  check_output "start page ($how)" "Please select a namespace" "$(cgi_env "$conf" "$auth" "" "")" \
    -- "$vantry"
  check_output "minimal client ($how)" "<OPTION>SuperUser" "$refused_env" -- "$pg_client" "$uri" admin
done
for _ in 1 2 3; do
  for how in direct pooled; do
    if [[ $how == direct ]]; then uri=$pg_uri conf=$pg_conf; else uri=$pooled_uri conf=$pooled_conf; fi
    time_it "client-$how" 25 "$refused_env" -- "$pg_client" "$uri" admin
    time_it "start-$how" 25 "$(cgi_env "$conf" "$auth" "" "")" -- "$vantry"
  done
done
compare "start page, PostgreSQL on its socket" start-direct "minimal libpq client" client-direct 1.2
compare "start page, PostgreSQL through PgBouncer" start-pooled "minimal libpq client, PgBouncer" \
  client-pooled 1.2

# 3. The user list of large namespaces.
say "user lists of 10,000 and 100,000 users"
list_sql() { echo "select uname from users where namespace = '$1' order by uname"; }
rss_of() { # rss_of ENV-LINES -- COMMAND...: peak resident memory in KiB
  local envs=$1
  shift 2
  mapfile -t env_args <<<"$envs"
  env "${env_args[@]}" /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1 || true
  tail -n 1 "$work/rss"
}
for engine in sqlite pg; do
  if [[ $engine == sqlite ]]; then conf=$sqlite_conf; else conf=$pg_conf; fi
  for ns in empty big10k big100k; do
    envs=$(cgi_env "$conf" "$auth" /UM "NS=$ns")
    last=$([[ $ns == big10k ]] && echo user010000 || echo user100000)
    [[ $ns == empty ]] || check_output "user list $ns ($engine)" "<OPTION>$last" "$envs" -- "$vantry"
  done
done
for _ in 1 2 3; do
  for ns in empty big10k big100k; do
    runs=$([[ $ns == big100k ]] && echo 4 || echo 20)
    time_it "list-sqlite-$ns" "$runs" "$(cgi_env "$sqlite_conf" "$auth" /UM "NS=$ns")" -- "$vantry"
    time_it "list-pg-$ns" "$runs" "$(cgi_env "$pg_conf" "$auth" /UM "NS=$ns")" -- "$vantry"
  done
  time_it cli-sqlite-big100k 5 "$refused_env" -- sqlite3 "$db" "$(list_sql big100k)"
  time_it cli-pg-big100k 5 "$refused_env" -- psql -X -At -d "$pg_uri" -c "$(list_sql big100k)"
done
for engine in sqlite pg; do
  cli=$([[ $engine == sqlite ]] && echo sqlite3 || echo psql)
  compare "user list of 100,000 users, $engine" "list-$engine-big100k" "$cli printing the names" \
    "cli-$engine-big100k" 1.5
  conf=$([[ $engine == sqlite ]] && echo "$sqlite_conf" || echo "$pg_conf")
  rss=$(rss_of "$(cgi_env "$conf" "$auth" /UM NS=big100k)" -- "$vantry")
  rss_mib=$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')
  row "peak memory of that list, $engine" "$rss_mib" MiB "limit" "32 MiB" \
    "$(ratio "$rss_mib" 32)" "< 32 MiB" "$(verdict "$rss_mib" "<=" 32)"
  # Linear: ten times the users take at most about ten times the time, once
  # the cost of a request with an empty list is taken off both. Judged on
  # processor time, which the other work of a shared machine disturbs least.
  growth=$(awk -v a="$(cpu_mean "list-$engine-big100k")" -v b="$(cpu_mean "list-$engine-big10k")" \
    -v z="$(cpu_mean "list-$engine-empty")" 'BEGIN { printf "%.2f", (a - z) / (b - z) }')
  row "growth of that list from 10,000 to 100,000 users, $engine" "$growth" x \
    "ten times the users" "10 x" "$(ratio "$growth" 10)" "<= 11" "$(verdict "$growth" "<=" 11)"
done

# 4. Adding a user, one addition after another: the program with the audit
# log against the same program before it, in alternating rounds.
say "adding users, with the audit log and before it"
# The processor time of this shell's waited-for children, in s.
children_cpu() {
  local stat
  read -ra stat </proc/$$/stat
  awk -v u="${stat[15]}" -v s="${stat[16]}" -v hz="$(getconf CLK_TCK)" 'BEGIN { print (u + s) / hz }'
}
# add_user CONF PROGRAM NAME: one AU request, its page to standard output.
add_user() {
  local body="NS=adds&UNAME=$3&FULL_NAME=Added&PASSWD=pw"
  KELVO_CONF=$1 HTTP_AUTHORIZATION=$auth REQUEST_METHOD=POST PATH_INFO=/UM/AU \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} "$2" <<<"$body"
}
# time_adds NAME CONF PROGRAM PREFIX RUNS: RUNS additions of distinct names;
# appends each one's seconds to $work/times/NAME and the round's processor
# time to NAME.cpu, as time_it does.
time_adds() {
  local name=$1 conf=$2 program=$3 prefix=$4 runs=$5 i start cpu_start spans=()
  cpu_start=$(children_cpu)
  for ((i = 1; i <= runs; i++)); do
    start=$EPOCHREALTIME
    add_user "$conf" "$program" "$prefix$i" >/dev/null
    spans+=("$start $EPOCHREALTIME")
  done
  awk -v a="$cpu_start" -v b="$(children_cpu)" 'BEGIN { print b - a }' >>"$work/times/$name.cpu"
  printf '%s\n' "${spans[@]}" | awk '{ printf "%.6f\n", $2 - $1 }' >>"$work/times/$name"
}
for engine in sqlite pg; do
  conf=$([[ $engine == sqlite ]] && echo "$sqlite_conf" || echo "$pg_conf")
  for which in before now; do
    program=$([[ $which == before ]] && echo "$vantry_before" || echo "$vantry")
    add_user "$conf" "$program" "check-$which" >"$work/check.out" 2>&1 || true
    grep -qF "New user 'check-$which' added" "$work/check.out" || {
      head -c 2000 "$work/check.out" >&2
      die "adding a user ($which, $engine) failed"
    }
  done
  for round in 1 2 3 4 5 6; do
    time_adds "add-$engine-before" "$conf" "$vantry_before" "before-$round-" 40
    time_adds "add-$engine" "$conf" "$vantry" "now-$round-" 40
  done
done
logged=$(sqlite3 "$db" "select count(*) from audit_log where action = 'AU' and outcome = 'ok'")
((logged == 241)) || die "the additions left $logged rows in the audit log of SQLite, not 241"
compare "add a user (AU) with the audit log, SQLite" add-sqlite \
  "the same before the audit log" add-sqlite-before 1.05
compare "add a user (AU) with the audit log, PostgreSQL" add-pg \
  "the same before the audit log" add-pg-before 1.05

# 5. Under load, through lighttpd.
port=
start_web() { # start_web KELVO_CONF
  port=$(free_port)
  mkdir -p "$work/htdocs" "$work/cgi"
  cp "$baseline" "$work/cgi/baseline"
  cat >"$work/lighttpd.conf" <<EOF
server.modules = ("mod_alias", "mod_setenv", "mod_cgi")
server.bind = "127.0.0.1"
server.port = $port
server.document-root = "$work/htdocs"
server.errorlog = "$work/lighttpd.log"
server.max-connections = 256
alias.url = ("/cgi-bin/vantry" => "$vantry", "/cgi-bin/baseline" => "$work/cgi/baseline")
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("" => "") }
setenv.add-environment = ("KELVO_CONF" => "$1")
EOF
  lighttpd -D -f "$work/lighttpd.conf" &
  web_pid=$!
  for _ in {1..100}; do
    curl -s -o /dev/null "http://127.0.0.1:$port/cgi-bin/baseline" && return 0
    sleep 0.05
  done
  die "lighttpd did not start (see $work/lighttpd.log)"
}

# load NAME PATH: 50 connections for 10 s; sets rps and bad (errors and
# answers other than 2xx). An answer counts as an error only after 10 s.
load() {
  wrk -t 2 -c 50 -d 10s --timeout 10s -H "Authorization: $auth" "http://127.0.0.1:$port$2" \
    >"$work/wrk.$1" 2>&1
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.$1")
  bad=$(awk '/Non-2xx or 3xx responses:/ { n += $NF } /Socket errors:/ {
    for (i = 3; i <= NF; i += 2) n += $(i + 1) } END { print n + 0 }' "$work/wrk.$1")
}

# add_users ENGINE: 20 concurrent AU of distinct names through lighttpd; sets
# failed to the number of additions that did not answer as they should.
add_users() {
  local i name pids=()
  mkdir -p "$work/au-$1"
  for i in $(seq -w 1 20); do
    name=au$i
    curl -s -o "$work/au-$1/$name" -w '%{http_code}' -u "admin:$password" \
      --data "NS=load&UNAME=$name&FULL_NAME=Added+$i&PASSWD=pw$i" \
      "http://127.0.0.1:$port/cgi-bin/vantry/UM/AU" >"$work/au-$1/$name.status" &
    pids+=($!)
  done
  wait "${pids[@]}" || true
  failed=0
  for i in $(seq -w 1 20); do
    name=au$i
    if [[ $(<"$work/au-$1/$name.status") != 200 ]] ||
      ! grep -qF "New user '$name' added" "$work/au-$1/$name" ||
      grep -qiE "Vantry Error|locked|busy" "$work/au-$1/$name"; then
      failed=$((failed + 1))
      say "$1: adding $name gave: $(grep -o 'Vantry Error[^<]*' "$work/au-$1/$name" | head -n 1)"
    fi
  done
}

say "50 concurrent clients for 10 s through lighttpd, each"
start_web "$sqlite_conf"
load baseline /cgi-bin/baseline
base_rps=$rps base_bad=$bad
load vantry /cgi-bin/vantry
grep -E 'Non-2xx|Socket errors' "$work/wrk.vantry" >&2 || true
r=$(ratio "$rps" "$base_rps")
ok=$(verdict "$r" ">=" 0.8)
((bad == 0 && base_bad == 0)) || ok=missed
row "start page under load, SQLite ($bad errors or non-2xx)" "$rps" req/s \
  "static C CGI ($base_bad errors)" "$base_rps req/s" "$r" ">= 0.8" "$ok"
add_users sqlite
count=$(sqlite3 "$db" "select count(*) from users where namespace = 'load'")
row "20 concurrent additions, SQLite" "$((20 - failed))" ok "rows added" "$count" \
  "$(ratio "$((20 - failed))" 20)" "all 20" "$( ((failed == 0 && count == 20)) && echo met || echo missed)"
stop_web
for how in direct pooled; do
  conf=$([[ $how == direct ]] && echo "$pg_conf" || echo "$pooled_conf")
  psql -X -q -d "$pg_uri" -c "delete from users where namespace = 'load'"
  start_web "$conf"
  add_users "pg-$how"
  count=$(psql -X -At -d "$pg_uri" -c "select count(*) from users where namespace = 'load'")
  row "20 concurrent additions, PostgreSQL ($how)" "$((20 - failed))" ok "rows added" "$count" \
    "$(ratio "$((20 - failed))" 20)" "all 20" "$( ((failed == 0 && count == 20)) && echo met || echo missed)"
  stop_web
done

# --- report ---------------------------------------------------------------------

table=$(
  printf 'Measured %s on %s.\n' "$(date -u +%Y-%m-%d)" "$(machine_description)"
  # shellcheck disable=SC2016 # the backquotes are Markdown
  printf 'Build: `%s`.\n\n' "cmake -DCMAKE_BUILD_TYPE=Release${VANTRY_BENCH_CMAKE_ARGS:+ $VANTRY_BENCH_CMAKE_ARGS}"
  printf '| what | value | baseline | baseline value | ratio (of processor time) | goal |\n'
  printf '| --- | --- | --- | --- | --- | --- |\n'
  printf '%s\n' "${rows[@]}"
)
printf '\n%s\n' "$table"
if [[ ${VANTRY_BENCH_NO_README:-} != 1 ]]; then
  write_results "$bench_dir/README.md" results "$table"
fi
if ((${#missed[@]} > 0)); then
  printf '\ngoals missed:\n'
  printf '  %s\n' "${missed[@]}"
else
  printf '\nevery goal met\n'
fi
