#!/usr/bin/env bash
# Time to read a large form: the form is read before the credentials are
# checked, so anyone can send one. Posts bodies of distinct field names
# (0&1&2&...) of 128 KiB to 1 MiB with credentials that are refused, and
# prints the time per request; it should grow linearly with the size.
#
#   bash bench/form.sh [BUILD-DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
[[ -x $build/vantry ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target vantry >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-10s %10s %10s\n' "body" "ms/request" "ms/100KiB"
for kib in 128 256 512 1024; do
  body=$work/body-$kib
  python3 - "$kib" >"$body" <<'PY'
import sys
limit = int(sys.argv[1]) * 1024 - 16
parts, size, i = [], 0, 0
while size < limit:
    s = str(i); parts.append(s); size += len(s) + 1; i += 1
sys.stdout.write("&".join(parts))
PY
  runs=20
  start=$(date +%s%N)
  for ((r = 0; r < runs; r++)); do
    env -i HTTP_AUTHORIZATION="Basic any" REQUEST_METHOD=POST PATH_INFO=/UM \
      CONTENT_LENGTH="$(stat -c %s "$body")" "$build/vantry" <"$body" >/dev/null || true
  done
  end=$(date +%s%N)
  ms=$(((end - start) / runs / 1000))
  printf '%-10s %7d.%02d %7d.%02d\n' "${kib}KiB" $((ms / 1000)) $((ms % 1000 / 10)) \
    $((ms * 100 / kib / 1000)) $((ms * 100 / kib % 1000 / 10))
done
