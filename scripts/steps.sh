# Sourced by scripts/test and scripts/demo: what each step prints goes to the log ($log), and the
# terminal gets one line a step with its time. A build's "[n/N]" lines and a suite's "n/N Test"
# lines move a counter on that line when it is a terminal.
# The caller sets log (the log file, emptied here) and start (the $SECONDS the run began at).
: >"$log"

# The time since the start, as "M min S s".
since_start() { echo "$(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"; }

# The log's lines from line FROM on.
log_from() { tail -n +"$1" "$log"; }

# run_logged WHAT COMMAND...: runs the command with its output in the log, showing progress;
# sets step_from (the step's first line in the log) and step_rc.
run_logged() {
  local what=$1
  shift
  step_from=$(($(wc -l <"$log") + 1))
  echo "== $what" >>"$log"
  printf '== %s ...' "$what"
  local tty=0
  [ -t 1 ] && tty=1
  step_rc=0
  set +e
  "$@" 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [ "$tty" = 1 ] && [[ $line =~ ^\[([0-9]+)/([0-9]+)\]|^\ *([0-9]+)/([0-9]+)\ Test ]]; then
      printf '\r== %s ... %s/%s' "$what" "${BASH_REMATCH[1]}${BASH_REMATCH[3]}" "${BASH_REMATCH[2]}${BASH_REMATCH[4]}"
    fi
  done
  step_rc=${PIPESTATUS[0]}
  set -e
  [ "$tty" = 1 ] && printf '\r\033[K== %s ...' "$what"
  return 0
}

# step WHAT COMMAND...: on failure the step's output (from the log) and exit 1.
step() {
  local what=$1
  run_logged "$@"
  if [ "$step_rc" != 0 ]; then
    echo " failed after $(since_start); its output (from $log):" >&2
    log_from "$step_from" | tail -n 300 >&2
    exit 1
  fi
  echo " done after $(since_start)"
}

# suite WHAT COMMAND...: a test suite; prints its summary (the lines the patterns of SUMMARY match)
# and, on failure, every failing test's output (from the first line FAILURES match on), then exit 1.
SUMMARY='^[0-9]+% tests passed|^Total Test time|^fuzz: '
FAILURES='^The following tests FAILED:|FAILED \(exit|^== failed: '
suite() {
  local what=$1
  run_logged "$@"
  if [ "$step_rc" = 0 ]; then
    echo " done after $(since_start)"
  else
    echo " FAILED after $(since_start)"
  fi
  log_from "$step_from" | grep -E "$SUMMARY" | sed 's/^/   /' || true
  if [ "$step_rc" != 0 ]; then
    local first
    first=$(log_from "$step_from" | grep -n -m 1 -E "$FAILURES" | cut -d: -f1 || true)
    echo "== $what: what failed (from $log):" >&2
    if [ -n "$first" ]; then
      log_from $((step_from + first - 1)) >&2
    else
      log_from "$step_from" | tail -n 300 >&2
    fi
    exit 1
  fi
}
