# Helpers shared by scripts/demo and scripts/test. Source it; do not run it.

# shellcheck shell=bash

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages that building Vantry needs: the compiler and CMake, SQLite,
# libcrypt and libcrypto, and libpq's header (the server engine is built in
# and loads libpq only when a configuration names a server). Web servers, and the
# PostgreSQL server of the tests, come through install_server_packages, which
# keeps their own services from starting.
build_packages=(build-essential cmake pkg-config libsqlite3-dev libcrypt-dev libssl-dev libpq-dev)
# Building the tests too, the checks that talk HTTP to a server, and Apache's
# htpasswd, which writes the hash files the password tests read.
# shellcheck disable=SC2034 # used by the scripts that source this file
test_packages=("${build_packages[@]}" libgtest-dev curl apache2-utils)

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
