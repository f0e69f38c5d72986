#!/usr/bin/env bash
# The installed velmarck writes a connection-data text naming one of the demo user's cameras;
# the web monitoring control host opens it. Runs under with-site.sh (KW_SITE_PORT, KW_SITE_WORK).
# Usage: webmonitor-from-velmarck.sh VELMARCK MAKE_DEV_KEYS WEBMONITOR_HOST LIBRARY
set -eu
velmarck=$1 make_keys=$2 host=$3 library=$4
work=$KW_SITE_WORK
"$make_keys" "$work/keys" >/dev/null
export KW_RSA_KEY_FILE=$work/keys
printf '%s\n' demo-password | "$velmarck" encrypt --host 127.0.0.1 --port "$KW_SITE_PORT" --user demo --password-stdin \
  --camera 1 --out "$work/text" 2>"$work/encrypt.err" || { cat "$work/encrypt.err"; echo "velmarck encrypt failed"; exit 1; }
"$host" "$library" "$work/text"
