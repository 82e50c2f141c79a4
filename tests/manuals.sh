#!/usr/bin/env bash
# Checks the manual pages against what the programs offer, so that the two
# cannot drift apart.
#
#   manuals.sh options PROGRAM PAGE   every command and option that PROGRAM --help
#                                     shows is an item of PAGE, and every option
#                                     of PAGE's items is in --help
#   manuals.sh cgi PAGE SOURCE-DIR    PAGE names every environment variable and
#                                     configuration item that the CGI reads
#   manuals.sh version VERSION SOURCE-DIR PROGRAM...
#                                     debian/changelog, each page's heading and
#                                     each PROGRAM --version carry VERSION
set -uo pipefail

failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}

# The page's source with groff's escapes for a minus, a quote and the fonts
# taken out.
page_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(dq/"/g' "$1"; }

# tags PAGE [SECTION]: the tag line of every .TP item (in SECTION only, when
# given), without its font macro and quotes.
tags() {
  page_text "$1" | awk -v section="${2:-}" '
    /^\.SH / { current = $2; next }
    take { take = 0; if (section == "" || current == section) print; next }
    /^\.TP/ { take = 1 }' | sed -E -e 's/^\.[A-Z]+ +//' -e 's/"//g'
}

long_options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }

# compare WHAT HELP-LIST PAGE-LIST: reports the words that only one side has.
compare() {
  local word
  while read -r word; do
    [[ -n $word ]] && fail "$1 '$word' is in --help but no item of the manual"
  done < <(comm -23 <(printf '%s\n' "$2") <(printf '%s\n' "$3"))
  while read -r word; do
    [[ -n $word ]] && fail "$1 '$word' is an item of the manual but not in --help"
  done < <(comm -13 <(printf '%s\n' "$2") <(printf '%s\n' "$3"))
}

check_options() {
  local program=$1 page=$2 name help
  name=${program##*/}
  help=$("$program" --help) || fail "$name --help failed"
  # The commands: the word after the program's name in the usage lines.
  compare command \
    "$(grep -oE "^ *([Uu]sage: +)?$name +[a-z][a-z-]*" <<<"$help" | awk '{ print $NF }' | sort -u)" \
    "$(tags "$page" COMMANDS | awk '$1 !~ /^-/ { print $1 }' | sort -u)"
  compare option "$(long_options <<<"$help")" "$(tags "$page" | long_options)"
}

# What the CGI reads, found in its sources: getEnv("NAME") and getenv("NAME"),
# and the configuration items asked for by section and key.
check_cgi() {
  local page=$1 src=$2 dirs=() dir text name section key
  for dir in client entry web access frame menus modules; do dirs+=("$src/$dir"); done
  text=$(page_text "$page")
  while read -r name; do
    grep -qwF -- "$name" <<<"$text" || fail "the manual does not name the environment variable $name"
  done < <(grep -rhoE 'get[Ee]nv\("[A-Z_]+"\)' "${dirs[@]}" | grep -oE '[A-Z_]{2,}' | sort -u)
  while read -r section key; do
    grep -qF -- "[$section]" <<<"$text" || fail "the manual does not name the section [$section]"
    grep -qwF -- "$key" <<<"$text" || fail "the manual does not name the item $key"
  done < <(grep -rhoE '(getCharConf|readIniValue)\([^)]*"[a-z_]+", *"[a-z_]+"\)' "${dirs[@]}" |
    sed -E 's/.*"([a-z_]+)", *"([a-z_]+)"\)$/\1 \2/' | sort -u)
  # The default path, as the client has it.
  local default
  default=$(grep -ohE '"/etc/[a-z]+\.conf"' "$src/client/kelvo.cpp" | tr -d '"')
  [[ -n $default ]] || fail "no default configuration path found in client/kelvo.cpp"
  grep -qF -- "$default" <<<"$text" || fail "the manual does not name $default"
}

check_version() {
  local version=$1 src=$2 changelog page program out
  shift 2
  changelog=$(sed -nE '1s/^[a-z0-9.+-]+ \(([^)]+)\).*/\1/p' "$src/debian/changelog")
  [[ ${changelog%-*} == "$version" ]] ||
    fail "debian/changelog is at $changelog, the project at $version"
  for page in "$src"/debian/*.[1-8]; do
    grep -qE "^\.TH .* \"vantry $version\" " "$page" ||
      fail "the heading of ${page##*/} does not say vantry $version"
  done
  for program in "$@"; do
    out=$("$program" --version) || fail "${program##*/} --version failed"
    [[ $out == "${program##*/} $version" ]] ||
      fail "${program##*/} --version printed '$out', not '${program##*/} $version'"
  done
}

case ${1:-} in
  options) check_options "$2" "$3" ;;
  cgi) check_cgi "$2" "$3" ;;
  version) check_version "${@:2}" ;;
  *)
    echo "usage: manuals.sh options PROGRAM PAGE | cgi PAGE SOURCE-DIR | version VERSION SOURCE-DIR PROGRAM..." >&2
    exit 2
    ;;
esac
((failures == 0))
