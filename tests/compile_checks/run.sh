#!/usr/bin/env bash
# run.sh COMPILER SOURCE-ROOT: checks that page_text.cpp compiles as CASE 0
# and that the compiler refuses each other case.
set -u
compiler=$1 root=$2
source=$root/tests/compile_checks/page_text.cpp
compile() { "$compiler" -std=c++20 -fsyntax-only -I"$root" -DCASE="$1" "$source" 2>&1; }

failures=0
if ! out=$(compile 0); then
  printf 'FAIL: the allowed writes do not compile:\n%s\n' "$out"
  failures=1
fi
for case in 1 2 3 4 5; do
  if compile "$case" >/dev/null; then
    printf 'FAIL: case %s compiles, but writes a run-time text raw\n' "$case"
    failures=1
  fi
done
((failures == 0)) && echo "raw run-time text is refused by the compiler"
exit "$failures"
