#!/bin/sh
# KWLib exports exactly the functions its host header declares, and nothing else: each under its
# plain name and under KWLib's own name of it (KWLIB_0_NAME, which the installed header calls).
# Usage: check-kwlib-exports.sh LIBRARY ROOT
set -eu
library=$1 root=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
headers=$(sed -n 's|^#include "\(.*\)"|\1|p' "$root/main/target/windll/kwlib.h")
for h in $headers; do cat "$root/$h"; done | grep -o 'kwlib_[A-Za-z0-9_]*(' | tr -d '(' | sed 'p; s/^/KWLIB_0_/' |
    LC_ALL=C sort -u > "$tmp/declared"
nm -D --defined-only "$library" | awk '$2 != "A" {print $3}' | sed 's/@.*//' | LC_ALL=C sort -u > "$tmp/exported"
diff "$tmp/declared" "$tmp/exported"
echo "$(wc -l < "$tmp/exported") names exported, each of a function kwlib.h declares"
