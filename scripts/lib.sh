# Helpers shared by scripts/demo and scripts/test. Source it; do not run it.

# shellcheck shell=bash

repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages that building, testing and serving Vantry need. libpq-dev and
# postgresql-client are for the server engine.
# shellcheck disable=SC2034 # used by the scripts that source this file
build_packages=(build-essential cmake pkg-config libsqlite3-dev libcrypt-dev libgtest-dev
  libpq-dev postgresql-client lighttpd curl)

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
