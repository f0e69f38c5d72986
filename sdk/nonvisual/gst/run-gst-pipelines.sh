#!/usr/bin/env bash
# The plug-in as GStreamer's own tools see it, against the real kw-test-site program:
# gst-inspect-1.0 lists the element and its properties; 50 frames of the demo site's "Lobby"
# camera reach a file as YUY2 at the camera's size with their burnt-in counters increasing; the
# same frames encoded to MP4 through videoconvert, x264enc and mp4mux read back with ffprobe; a
# wrong password, a stopped site and a site lost while playing are errors on the bus that end the
# pipeline.
# Usage: run-gst-pipelines.sh PLUGIN_DIR KW_TEST_SITE SANITIZED(0|1)
set -euo pipefail
plugins=$1 site=$2 sanitized=$3
work=$(mktemp -d)
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/registry.bin KW_DEBUG_OUTPUT=off
gst() {
  # A sanitized plug-in needs its runtime loaded first into GStreamer's uninstrumented programs.
  if [ "$sanitized" = 1 ] || [ "$sanitized" = ON ] || [ "$sanitized" = TRUE ]; then
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" ASAN_OPTIONS=detect_leaks=0 "$@"
  else
    "$@"
  fi
}
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to TENTHS tenths of a second for a line matching PATTERN in FILE while process PID
# runs; fails with WHY and the last lines of LOG when it ends first.
wait_for_line() {
  local file=$1 pattern=$2 pid=$3 tenths=$4 why=$5 log=$6
  for _ in $(seq "$tenths"); do
    grep -q "$pattern" "$file" && return 0
    kill -0 "$pid" 2>/dev/null || fail "$why: $(tail -5 "$log")"
    sleep 0.1
  done
}

start_site() {
  "$site" --port 0 >"$work/site.out" 2>"$work/site.err" &
  site_pid=$!
  # The whole line, digits and end: a line still being written is not taken for the port.
  wait_for_line "$work/site.out" '^PORT [0-9][0-9]*$' "$site_pid" 600 "kw-test-site did not start" "$work/site.err"
  port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/site.out" | head -n 1)
  [ -n "$port" ] || fail "kw-test-site printed no port: $(head -c 200 "$work/site.out")"
}
stop_site() {
  kill "$site_pid" 2>/dev/null || true
  wait "$site_pid" 2>/dev/null || true
  site_pid=
}

# The element and its properties.
gst gst-inspect-1.0 bralvinosrc >"$work/inspect.txt" 2>&1 || fail "gst-inspect-1.0: $(cat "$work/inspect.txt")"
for property in host port user password camera width height timeout video-source; do
  grep -q "^  $property  *:" "$work/inspect.txt" || fail "gst-inspect-1.0 shows no property $property"
done
grep -q 'format: YUY2' "$work/inspect.txt" || fail "the pad does not offer YUY2"

# The file's frames of 1280 x 720 YUY2, as many as asked, with their burnt-in counters increasing.
frames_of() {
  python3 - "$1" "$2" <<'PY'
import sys
W, H = 1280, 720
block = max(2, min(H // 30, W // 26)) & ~1  # the site's burn-in block for this size
size = W * H * 2
data = open(sys.argv[1], "rb").read()
N = int(sys.argv[2])
if len(data) != N * size:
    sys.exit(f"{len(data)} bytes, not {N} frames of {size}")
counters = []
for i in range(N):
    frame = data[i * size:(i + 1) * size]
    value = 0
    for bit in range(16):
        x, y = block * (1 + bit) + block // 2, block + block // 2
        value = value << 1 | (frame[y * W * 2 + 2 * x] > 128)
    counters.append(value)
# Live frames follow the camera's own clock, so N of them may pass the loop's end once: the
# counter then starts again from the loop's first frames.
falls = [b for a, b in zip(counters, counters[1:]) if b <= a]
if any(b == a for a, b in zip(counters, counters[1:])) or len(falls) > 1 or any(b >= N for b in falls):
    sys.exit(f"counters do not increase: {counters}")
PY
}

start_site
export KW_SITE_PASSWORD=demo-password
# The site makes its media on the first request, which can take a while on a loaded machine.
src="bralvinosrc host=127.0.0.1 port=$port user=demo camera=Lobby timeout=100000"

# 50 frames at the camera's size (the caps filter refuses any other format or size).
gst timeout 120 gst-launch-1.0 -q $src num-buffers=50 ! video/x-raw,format=YUY2,width=1280,height=720 \
  ! filesink location="$work/lobby.yuy2" >"$work/launch.txt" 2>&1 || fail "gst-launch-1.0: $(cat "$work/launch.txt")"
frames_of "$work/lobby.yuy2" 50 || fail "the frames' burnt-in counters"

# Three frames on the program's standard output: the frames' bytes and nothing else, also with
# the libraries' debug output shown (it goes to standard error).
KW_DEBUG_OUTPUT=stderr gst timeout 120 gst-launch-1.0 -q $src num-buffers=3 ! video/x-raw,format=YUY2,width=1280,height=720 \
  ! fdsink fd=1 >"$work/stdout.yuy2" 2>"$work/stdout.err" || fail "gst-launch-1.0 to fdsink: $(cat "$work/stdout.err")"
bytes=$(stat -c %s "$work/stdout.yuy2")
[ "$bytes" = $((3 * 1280 * 720 * 2)) ] || fail "standard output has $bytes bytes, not three frames: $(head -c 300 "$work/stdout.yuy2" | tr -c '[:print:]\n' .)"
frames_of "$work/stdout.yuy2" 3 || fail "the frames on standard output"
grep -q '^\[ComponentRepository\] Done!$' "$work/stdout.err" || fail "no debug output on standard error: $(cat "$work/stdout.err")"

# Through an encoder into MP4, which ffprobe reads.
gst timeout 120 gst-launch-1.0 -q $src num-buffers=50 ! videoconvert ! x264enc speed-preset=ultrafast ! mp4mux \
  ! filesink location="$work/lobby.mp4" >"$work/launch.txt" 2>&1 || fail "gst-launch-1.0 to MP4: $(cat "$work/launch.txt")"
probe=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
  -of csv=p=0 "$work/lobby.mp4")
[ "$probe" = "h264,1280,720,50" ] || fail "ffprobe of the MP4: $probe"

# A wrong password: an error on the bus, and the pipeline ends.
if KW_SITE_PASSWORD=wrong gst timeout 60 gst-launch-1.0 $src num-buffers=5 ! fakesink >"$work/wrong.txt" 2>&1; then
  fail "a wrong password gave no error"
fi
grep -q 'ERROR: from element .*Cannot show camera "Lobby"' "$work/wrong.txt" || fail "wrong password: $(cat "$work/wrong.txt")"

# The site lost while playing: the element says so and the pipeline ends, also without a picture
# time-out.
gst timeout 60 gst-launch-1.0 bralvinosrc host=127.0.0.1 port=$port user=demo camera=Lobby timeout=0 ! fakesink \
  >"$work/lost.txt" 2>&1 &
launch=$!
sleep 3
stop_site
if wait "$launch"; then fail "a lost site gave no error"; fi
grep -q 'ERROR: from element .*Lost the site: ' "$work/lost.txt" || fail "lost site: $(cat "$work/lost.txt")"

# A stopped site: the same for the connect.
if gst timeout 60 gst-launch-1.0 $src num-buffers=5 ! fakesink >"$work/stopped.txt" 2>&1; then
  fail "a stopped site gave no error"
fi
grep -q 'ERROR: from element .*Cannot show camera' "$work/stopped.txt" || fail "stopped site: $(cat "$work/stopped.txt")"
# A site that hangs (stopped with its sockets open) while playing, without a picture time-out:
# the keep-alive finds the connection lost (the server answers nothing for its silence time
# while the element waits for pictures), and the element ends the pipeline with that reason.
start_site
gst timeout 120 gst-launch-1.0 bralvinosrc host=127.0.0.1 port=$port user=demo camera=Lobby timeout=0 \
  ! fakesink silent=false -v >"$work/hung.txt" 2>&1 &
launch=$!
wait_for_line "$work/hung.txt" chain "$launch" 1200 "the pipeline ended before the site hung" "$work/hung.txt"
grep -q 'chain' "$work/hung.txt" || fail "no frame before the site hung"
kill -STOP "$site_pid"
stopped=$(date +%s%N)
status=0
wait "$launch" || status=$?
took=$((($(date +%s%N) - stopped) / 1000000))
kill -CONT "$site_pid"
stop_site
[ "$status" != 0 ] || fail "a hung site gave no error"
[ "$status" != 124 ] || fail "a hung site did not end the pipeline: $(grep ERROR "$work/hung.txt")"
grep -q 'ERROR: from element .*Lost the site: .*no answer from the server in [0-9]* s' "$work/hung.txt" ||
  fail "hung site: $(grep -v chain "$work/hung.txt" | tail -5)"
# Frames stop, the element asks the server after a second and the keep-alive gives it 3 s of
# silence and 5 s to answer: a loaded machine's seconds on top.
[ "$took" -lt 25000 ] || fail "the hung site ended the pipeline after $took ms"
echo "hung site: the pipeline ended after $took ms"
echo "gst pipelines: all passed"
