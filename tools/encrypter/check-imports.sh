#!/bin/sh
# The undefined dynamic symbols of PROGRAM that LIBRARY defines must be exactly the names in WANT.
# Usage: check-imports.sh PROGRAM LIBRARY WANT
set -eu
program=$1 library=$2 want=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | LC_ALL=C sort -u > "$tmp/defined"
nm -D --undefined-only "$program" | awk '{print $2}' | sed 's/@.*//' | LC_ALL=C sort -u > "$tmp/undefined"
LC_ALL=C comm -12 "$tmp/defined" "$tmp/undefined" > "$tmp/got"
LC_ALL=C sort "$want" > "$tmp/want"
diff "$tmp/want" "$tmp/got"
echo "$(wc -l < "$tmp/got") names imported from $(basename "$library"), as listed"
