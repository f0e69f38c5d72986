#!/usr/bin/env bash
# Starts an X server of its own on a free display number, runs the given test program with
# KW_XVFB_DISPLAY naming it, and stops the server again.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r -t 30 number <"$fifo"
KW_XVFB_DISPLAY=":$number" "$@"
