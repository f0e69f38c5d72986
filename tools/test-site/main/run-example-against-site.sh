#!/usr/bin/env bash
# Starts the real kw-test-site on free ports, reads its PORT lines, runs the site example against
# the first server and then waits for the site to end by itself at the end of --duration; then
# starts it again without a duration and ends it with SIGTERM.
# Usage: run-example-against-site.sh KW_TEST_SITE KW_EXAMPLE_SITE
set -u
site_program=$1
example=$2
work=$(mktemp -d)
trap 'kill "$site_pid" 2>/dev/null; rm -rf "$work"' EXIT

# Waits until FILE holds COUNT whole "PORT <digits>" lines (a line is seen before its digits are
# written) or the site has ended; true when they are there.
wait_for_ports() {
  for _ in $(seq 300); do
    [ "$(grep -c '^PORT [0-9][0-9]*$' "$1")" -ge "$2" ] && return 0
    kill -0 "$site_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$(grep -c '^PORT [0-9][0-9]*$' "$1")" -ge "$2" ]
}

"$site_program" --port 0 --duration 15 >"$work/out" 2>"$work/err" &
site_pid=$!
wait_for_ports "$work/out" 2
mapfile -t ports < <(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/out")
if [ "${#ports[@]}" -ne 2 ]; then
  echo "expected two PORT lines, got:"; cat "$work/out" "$work/err"; exit 1
fi

KW_SITE_PASSWORD=demo-password "$example" 127.0.0.1 "${ports[0]}" demo >"$work/example" 2>&1
example_status=$?
cat "$work/example"
[ "$example_status" -eq 0 ] || { echo "example failed with $example_status"; exit 1; }
grep -q '^logged in as "demo" on site ' "$work/example" || { echo "example did not join the demo site"; exit 1; }
grep -q '^disconnected: yes' "$work/example" || { echo "example did not disconnect"; exit 1; }

# --duration ends the site by itself, with exit code 0.
wait "$site_pid"
site_status=$?
[ "$site_status" -eq 0 ] || { echo "kw-test-site ended with $site_status"; cat "$work/err"; exit 1; }
echo "kw-test-site ended by itself with 0"

"$site_program" --port 0 >"$work/out2" 2>"$work/err" &
site_pid=$!
wait_for_ports "$work/out2" 1 || { echo "no PORT line on the second start, got:"; cat "$work/out2" "$work/err"; exit 1; }
kill -TERM "$site_pid"
wait "$site_pid"
site_status=$?
[ "$site_status" -eq 0 ] || { echo "kw-test-site ended with $site_status after SIGTERM"; cat "$work/err"; exit 1; }
echo "kw-test-site ended at SIGTERM with 0"
