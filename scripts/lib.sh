# Helpers shared by scripts/demo and scripts/test. Source it; do not run it.

# shellcheck shell=bash

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages that building Vantry needs: the compiler and CMake, SQLite
# and libcrypt, and libpq's header (the server engine is built in and loads
# libpq only when a configuration names a server); the gate's FastCGI library
# and libcrypto for its keyed hashes and the digests of htpasswd formats that
# crypt lacks (the CGI loads it only then). Web servers, and the
# PostgreSQL server of the tests, come through install_server_packages, which
# keeps their own services from starting.
build_packages=(build-essential cmake pkg-config libsqlite3-dev libcrypt-dev libpq-dev libssl-dev
  libfcgi-dev)
# Building the tests too, the checks that talk HTTP to a server, Apache's
# htpasswd, which writes the hash files the password tests read, and ccache,
# which keeps the compiler's results for the next run (see cmake_build).
# shellcheck disable=SC2034 # used by the scripts that source this file
test_packages=("${build_packages[@]}" libgtest-dev curl apache2-utils ccache)
# The fuzz targets: Debian's clang with libFuzzer's runtime.
# shellcheck disable=SC2034 # used by the scripts that source this file
fuzz_packages=(clang-14 libclang-rt-14-dev)
# Building the Debian package (scripts/package): what debian/control asks
# for (the gate's FastCGI and OpenSSL headers among it) and the tools.
# shellcheck disable=SC2034
package_packages=("${build_packages[@]}" libfcgi-dev libssl-dev debhelper dpkg-dev git)

# What the web server adds to every answer of the CGI, so that no other site
# can show the pages in a frame.
anti_framing_headers=(
  "X-Frame-Options: DENY"
  "Content-Security-Policy: frame-ancestors 'none'"
)

# check_anti_framing WHAT: for the server checks, whose check and fetch
# functions report an expectation and leave the last answer's headers in the
# file $headers: that answer carries every anti-framing header.
# shellcheck disable=SC2154 # check and headers belong to the caller
check_anti_framing() {
  local header
  for header in "${anti_framing_headers[@]}"; do
    check "$1 carries $header" grep -qixF "$header" "$headers"
  done
}

# What the web server declares on every page of the CGI: the character set of
# the pages, which the program's own Content-Type leaves out, and that the
# browser must not guess another type.
page_type_headers=(
  "Content-Type: text/html; charset=utf-8"
  "X-Content-Type-Options: nosniff"
)

# check_page_type WHAT: like check_anti_framing, for page_type_headers.
# shellcheck disable=SC2154 # check and headers belong to the caller
check_page_type() {
  local header
  for header in "${page_type_headers[@]}"; do
    check "$1 carries $header" grep -qixF "$header" "$headers"
  done
}

say() { printf '%s: %s\n' "${0##*/}" "$*"; }
die() {
  printf '%s: error: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

# ensure_packages PKG...: installs the packages that are missing; does nothing
# (and touches no package list) when all are there already.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  if ((EUID != 0)); then
    die "missing packages: ${missing[*]} (as root: apt-get install ${missing[*]})"
  fi
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# minutes SECONDS: a duration as people say it ("under a minute", "about 3 minutes").
minutes() {
  local m=$(((${1} + 30) / 60))
  if (($1 < 50)); then
    echo "under a minute"
  elif ((m <= 1)); then
    echo "about a minute"
  else
    echo "about $m minutes"
  fi
}

# took SECONDS: "2m 05s" or "41s".
took() { (($1 >= 60)) && printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)) || printf '%ds' "$1"; }

# run_logged WHAT LOG COMMAND...: runs COMMAND with its output appended to LOG
# and shows one line on standard error: WHAT when it starts (say how long it
# usually takes), how long it took when it ends. On a terminal the line shows
# the percentage of a build as it goes. On failure: the end of the log and its
# path, and the command's status.
run_logged() {
  local what=$1 log=$2 start=$SECONDS pid ticker='' rc
  shift 2
  if [[ -t 2 ]]; then
    printf '%s: %s ' "${0##*/}" "$what" >&2
  else
    printf '%s: %s\n' "${0##*/}" "$what" >&2
  fi
  "$@" >>"$log" 2>&1 </dev/null &
  pid=$!
  if [[ -t 2 ]]; then
    (
      while sleep 5; do
        printf '\r%s: %s %s' "${0##*/}" "$what" \
          "$(grep -oE '^\[ *[0-9]+%\]' "$log" 2>/dev/null | tail -n 1) $(took $((SECONDS - start)))" >&2
      done
    ) &
    ticker=$!
  fi
  wait "$pid"
  rc=$?
  if [[ -n $ticker ]]; then
    kill "$ticker" 2>/dev/null
    wait "$ticker" 2>/dev/null
    printf '\r\033[K%s: %s' "${0##*/}" "$what" >&2
  fi
  if ((rc == 0)); then
    [[ -t 2 ]] && printf ' done in %s\n' "$(took $((SECONDS - start)))" >&2
    [[ -t 2 ]] || printf '%s:   done in %s\n' "${0##*/}" "$(took $((SECONDS - start)))" >&2
    return 0
  fi
  [[ -t 2 ]] && printf ' failed\n' >&2
  printf '%s: the last lines of %s:\n' "${0##*/}" "$log" >&2
  tail -n 30 "$log" >&2
  printf '%s: error: failed after %s (exit %d); the whole log: %s\n' "${0##*/}" \
    "$(took $((SECONDS - start)))" "$rc" "$log" >&2
  return "$rc"
}

# How long the builds take from nothing on 2 cores (this machine: 2 cores of
# an AMD EPYC, Debian 12, GCC 12, shared with other work: the figures are
# typical of a load average of 2 to 3), in seconds: the release build of the
# three programs (the demo's), and with the tests (the unit step's); the
# sanitizer build with the tests; clang's sanitizer build of the fuzz
# targets; the package's.
# shellcheck disable=SC2034 # used by the scripts that source this file
release_programs_seconds=120 release_tests_seconds=300 sanitizer_tests_seconds=400 \
  fuzz_seconds=120 package_seconds=360

# The option that compiles through ccache where it is installed (the test
# command installs it), else none. ccache keeps each compilation's result in
# its folder outside the checkout (~/.cache/ccache), keyed on the compiler
# (its size and time), the whole command line and the preprocessed source;
# an identical compilation, in this checkout or a later clone at the same
# path, is then read back instead of made again. Its preprocessor mode only:
# the faster direct mode can miss a new header that shadows another.
compiler_launcher() {
  if command -v ccache >/dev/null; then
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_NODIRECT=1;ccache"
  else
    echo "-DCMAKE_CXX_COMPILER_LAUNCHER="
  fi
}

files() { (($1 == 1)) && echo "1 file" || echo "$1 files"; }

# what_to_build DIR TYPE SECONDS: what building DIR will do, and how long it
# usually takes, judged by the sources changed since its last build (the
# marker file $marker, set by the caller).
what_to_build() {
  local dir=$1 type=$2 seconds=$3 name=${1##*/} changed sources headers objects
  if [[ ! -e $marker ]]; then
    echo "building $name ($type) from nothing, $(minutes "$seconds") on 2 cores..."
    return
  fi
  changed=$(find "$repo_root" \( -path "$repo_root/build*" -o -path "$repo_root/.git" \
    -o -path "$repo_root/demo" -o -name node_modules \) -prune -o \
    \( -name '*.cpp' -o -name '*.h' -o -name CMakeLists.txt -o -name '*.cmake' \) \
    -newer "$marker" -print)
  sources=$(grep -c '\.cpp$' <<<"$changed" || true)
  headers=$(grep -cv '\.cpp$' <<<"$changed" || true)
  [[ -n $changed ]] || headers=0
  objects=$(find "$dir" -name '*.o' | wc -l)
  # New compiler options (another build type, say) compile everything again.
  if [[ -n $(find "$dir" -name flags.make -newer "$marker" -print -quit) ]]; then
    echo "building $name ($type): its options changed, up to $(minutes "$seconds") on 2 cores..."
  elif ((sources + headers == 0)); then
    echo "building $name ($type): nothing changed since its last build..."
  elif ((headers > 0)); then
    echo "building $name ($type): $(files $((sources + headers))) changed since its last build," \
      "headers among them, up to $(minutes "$seconds") on 2 cores..."
  else
    echo "building $name ($type): $(files "$sources") changed since its last build," \
      "$(minutes $((seconds * sources / (objects > sources ? objects : sources)))) on 2 cores..."
  fi
}

# cmake_build DIR BUILD-TYPE SECONDS [CMAKE-ARGS...]: configures and builds
# the checkout into DIR, quietly: the output goes to DIR/build.log, and one
# line says what is built and how long it usually takes. SECONDS is what
# building DIR from nothing takes on 2 cores. With cmake_targets set (a list
# of names), only those targets are built.
cmake_build() {
  local dir=$1 type=$2 seconds=$3 log marker targets=()
  shift 3
  read -ra targets <<<"${cmake_targets:-}"
  # The time of the last build of these targets (of all of them, or a later
  # one of these alone).
  marker=$dir/.built
  if ((${#targets[@]} > 0)); then
    [[ $dir/.built-${cmake_targets// /-} -nt $marker ]] && marker=$dir/.built-${cmake_targets// /-}
    targets=(--target "${targets[@]}")
  fi
  mkdir -p "$dir"
  log=$dir/build.log
  : >"$log"
  cmake -S "$repo_root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$(compiler_launcher)" "$@" \
    >>"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    die "configuring $dir failed; the whole log: $log"
  }
  run_logged "$(what_to_build "$dir" "$type" "$seconds")" "$log" \
    cmake --build "$dir" -j "$(nproc)" "${targets[@]}" || die "building $dir failed"
  if ((${#targets[@]} > 0)); then
    touch "$dir/.built-${cmake_targets// /-}"
  else
    touch "$dir/.built"
  fi
}

# use_release_build DIR: sets build_dir to a Release build of the programs
# (vantry, vantry-setup, vantry-gate, vantry-account): VANTRY_PREBUILT_DIR, used as it is, when
# the caller names one (the test command names its own build), else DIR,
# built now without the tests.
use_release_build() {
  local program
  if [[ -n ${VANTRY_PREBUILT_DIR:-} ]]; then
    build_dir=$VANTRY_PREBUILT_DIR
    for program in vantry vantry-setup vantry-gate vantry-account; do
      [[ -x $build_dir/$program ]] || die "VANTRY_PREBUILT_DIR=$build_dir holds no $program"
    done
    return 0
  fi
  build_dir=$1
  cmake_build "$build_dir" Release "$release_programs_seconds" -DVANTRY_TESTS=OFF
}

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      printf '%s\n' "$pkg"
  done
}

# Installs the missing packages without letting their services start, and
# leaves the services they bring disabled.
install_server_packages() {
  local missing own_policy=0
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]} == 0)) && return 0
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    own_policy=1
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  (ensure_packages "${missing[@]}")
  local rc=$?
  if ((own_policy)); then
    rm -f /usr/sbin/policy-rc.d
    trap - EXIT
  fi
  ((rc == 0)) || die "installing ${missing[*]} failed"
  disable_services "${missing[@]}"
}

disable_services() {
  local pkg unit
  for pkg in "$@"; do
    case $pkg in
      apache2) set -- apache2.service apache-htcacheclean.service ;;
      nginx) set -- nginx.service ;;
      fcgiwrap) set -- fcgiwrap.socket fcgiwrap.service ;;
      lighttpd) set -- lighttpd.service ;;
      postgresql) set -- postgresql.service ;;
      pgbouncer) set -- pgbouncer.service ;;
      *) continue ;;
    esac
    for unit in "$@"; do
      if command -v systemctl >/dev/null; then
        if [[ -d /run/systemd/system ]]; then
          systemctl disable --now "$unit" >/dev/null 2>&1 || true
        else
          systemctl disable "$unit" >/dev/null 2>&1 || true
        fi
      fi
      [[ -e /etc/init.d/${unit%.*} ]] && update-rc.d "${unit%.*}" disable >/dev/null 2>&1
    done
    say "left the services of $pkg disabled"
  done
}

# url_encoded TEXT: TEXT as a value of a form body.
url_encoded() {
  local text=$1 i c out=""
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      [A-Za-z0-9._~-]) out+=$c ;;
      *) out+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$out"
}

# cgi_action CGI KELVO-CONF USER PASSWORD TARGET FIELD=VALUE...: one action of
# the management pages without a web server: runs the program CGI as a server
# would for a POST of the fields to /cgi-bin/vantry/TARGET with USER's
# credentials, and prints the page it answers.
cgi_action() {
  local cgi=$1 conf=$2 user=$3 password=$4 target=$5 body="" field
  shift 5
  for field in "$@"; do
    body+=${body:+&}$(url_encoded "${field%%=*}")=$(url_encoded "${field#*=}")
  done
  printf '%s' "$body" | env -i KELVO_CONF="$conf" REQUEST_METHOD=POST \
    CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} PATH_INFO="/$target" \
    HTTP_AUTHORIZATION="Basic $(printf '%s:%s' "$user" "$password" | base64 -w 0)" "$cgi" || true
}

# machine_description: the cores, processor, memory, system and current load,
# for the heading of a benchmark's table.
machine_description() {
  local cpu
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  printf '%s cores (%s), %s, Debian %s, Linux %s, load average at the end %s' "$(nproc)" "$cpu" \
    "$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)" \
    "$(cat /etc/debian_version)" "$(uname -r)" "$(cut -d' ' -f1-3 /proc/loadavg)"
}

# write_results FILE NAME TABLE: puts TABLE between the lines
# "<!-- NAME: begin -->" and "<!-- NAME: end -->" of FILE, in place of what
# stood there.
write_results() {
  local file=$1 name=$2 table=$3 new
  new=$(awk -v table="$table" -v begin="<!-- $name: begin -->" -v end="<!-- $name: end -->" '
    $0 == begin { print; print table; skip = 1; next }
    $0 == end { skip = 0 }
    !skip' "$file") && printf '%s\n' "$new" >"$file"
  say "wrote the table into $file"
}

free_port() {
  local port
  for _ in {1..50}; do
    port=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || {
      echo "$port"
      return 0
    }
  done
  die "no free port found on 127.0.0.1"
}
