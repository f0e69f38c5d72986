#!/usr/bin/env bash
# kw-test-site refuses a bad description and bad options with exit code 2 and a message that
# names the key and the file. Usage: run-refusal.sh KW_TEST_SITE
set -u
site_program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$1"; cat "$work/err"; exit 1; }

printf '{"SiteName": "S", "Servers": [{"Name": "A", "Colour": "red"}]}' >"$work/unknown.json"
printf '{"Servers": [{"Name": "A"}]}' >"$work/missing.json"
printf '{"SiteName": "S", "Servers": [{"Name": "A", "Port": "80"}]}' >"$work/type.json"
for c in "unknown.json|key \"Servers[0].Colour\": unknown key" \
         "missing.json|key \"SiteName\": missing required key" \
         "type.json|key \"Servers[0].Port\": must be an integer"; do
  file=${c%%|*}
  expected=${c#*|}
  "$site_program" --site "$work/$file" --port 0 --duration 0 >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 2 ] || fail "$file: exit code $status, not 2"
  grep -qF "$work/$file: $expected" "$work/err" || fail "$file: message lacks the file and \"$expected\""
  # The support library's teardown lines may go to standard output; no port line may.
  grep -q '^PORT ' "$work/out" && fail "$file: printed ports although refused"
done
"$site_program" --port 70000 >"$work/out" 2>"$work/err"; [ $? -eq 2 ] || fail "--port 70000 accepted"
"$site_program" --frobnicate 1 >"$work/out" 2>"$work/err"; [ $? -eq 2 ] || fail "an unknown option accepted"
echo "refused with exit code 2"
