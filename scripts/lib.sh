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
# Building the tests too, the checks that talk HTTP to a server, and Apache's
# htpasswd, which writes the hash files the password tests read.
# shellcheck disable=SC2034 # used by the scripts that source this file
test_packages=("${build_packages[@]}" libgtest-dev curl apache2-utils)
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

# cmake_build DIR BUILD-TYPE [CMAKE-ARGS...]: configures and builds the
# checkout into DIR.
cmake_build() {
  local dir=$1 type=$2
  shift 2
  mkdir -p "$dir"
  cmake -S "$repo_root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" "$@" >"$dir/configure.log" 2>&1 || {
    cat "$dir/configure.log" >&2
    die "configuring $dir failed"
  }
  cmake --build "$dir" -j "$(nproc)" || die "building $dir failed"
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
