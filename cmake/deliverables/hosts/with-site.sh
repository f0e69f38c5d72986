#!/usr/bin/env bash
# Runs a command against the simulated site of an install: the site's program started on a free
# port, the port in KW_SITE_PORT, the site stopped when the command ends; the command's exit code.
# Usage: with-site.sh KW_TEST_SITE COMMAND [ARGS...]
set -u
site=$1
shift
work=$(mktemp -d)
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$site" --port 0 >"$work/site.out" 2>"$work/site.err" &
site_pid=$!
for _ in $(seq 600); do
  grep -q '^PORT [0-9][0-9]*$' "$work/site.out" && break
  kill -0 "$site_pid" 2>/dev/null || { cat "$work/site.err"; echo "with-site: the site did not start"; exit 1; }
  sleep 0.1
done
KW_SITE_PORT=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/site.out" | head -n 1)
[ -n "$KW_SITE_PORT" ] || { echo "with-site: the site printed no port: $(head -c 200 "$work/site.out")"; exit 1; }
export KW_SITE_PORT KW_SITE_WORK=$work
"$@"
