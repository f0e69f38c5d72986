#!/bin/sh
# Exactly the C++ signatures the version script names leave the library: check-exports.sh LIB MAP.
set -e
got=$(nm -D --defined-only -C "$1" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^ +/, ""); sub(/@+[A-Z0-9_]+$/, ""); print }' | sort)
want=$(grep -o '"ynq::[^"]*"' "$2" | tr -d '"' | sort)
if [ "$got" != "$want" ]; then
  echo "exported:"; echo "$got"; echo "named by the script:"; echo "$want"
  exit 1
fi
echo "$got" | wc -l
