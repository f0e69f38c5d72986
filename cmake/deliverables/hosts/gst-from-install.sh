#!/usr/bin/env bash
# A GStreamer pipeline with the installed plug-in (GST_PLUGIN_PATH names the install's plug-in
# folder only): 10 frames of the demo site's "Lobby" camera at its size reach a file. Runs under
# with-site.sh (KW_SITE_PORT, KW_SITE_WORK).
# Usage: gst-from-install.sh PLUGIN_DIR SANITIZED(0|1)
set -eu
plugins=$1 sanitized=$2
work=$KW_SITE_WORK
export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/registry.bin KW_DEBUG_OUTPUT=off
export KW_SITE_PASSWORD=demo-password
run=()
case "$sanitized" in
  1|ON|TRUE)
    # A sanitized plug-in needs its runtime loaded first into GStreamer's uninstrumented programs.
    run=(env LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0) ;;
esac
"${run[@]}" timeout 120 gst-launch-1.0 -q bralvinosrc host=127.0.0.1 port="$KW_SITE_PORT" user=demo camera=Lobby timeout=100000 \
  num-buffers=10 ! video/x-raw,format=YUY2,width=1280,height=720 ! filesink location="$work/lobby.yuy2" \
  >"$work/launch.txt" 2>&1 || { cat "$work/launch.txt"; echo "gst-launch-1.0 failed"; exit 1; }
size=$(stat -c %s "$work/lobby.yuy2")
[ "$size" -eq $((10 * 1280 * 720 * 2)) ] || { echo "$size bytes, not 10 frames of 1280x720 YUY2"; exit 1; }
echo "gst-from-install: 10 frames through the installed bralvinosrc"
