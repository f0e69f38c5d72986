#!/usr/bin/env bash
# kw-test-site refuses a bad description and bad options with exit code 2 and a message that
# names the fault (and the key and the file, for a description); --print-default prints the demo
# site as a description that the program serves again, as it serves the example description of
# the site's documentation (docs/test-site.md).
# Usage: run-refusal.sh KW_TEST_SITE SITE_DOC
set -u
site_program=$1
site_doc=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$1"; cat "$work/err"; exit 1; }

user='"Users": [{"LoginName": "u", "Password": "p"}]'
printf '{"SiteName": "S", "Servers": [{"Name": "A", "Colour": "red"}], %s}' "$user" >"$work/unknown.json"
printf '{"Servers": [{"Name": "A"}], %s}' "$user" >"$work/missing.json"
printf '{"SiteName": "S", "Servers": [{"Name": "A", "Port": "80"}], %s}' "$user" >"$work/type.json"
printf '{"SiteName": "S", "Servers": [{"Name": "A", "Port": 7000}, {"Name": "B", "Port": 7000}], %s}' "$user" >"$work/sameport.json"
printf '{"SiteName": "S", "Servers": [{"Name": "A"}]}' >"$work/nousers.json"
: >"$work/empty.json"
printf '{"SiteName": "S", "Servers": [{"Name": "A"}, {"Name": "B"}, {"Name": "C"}], %s}' "$user" >"$work/three.json"
printf 'SiteName = S\n' >"$work/notjson.json"
# Runs the program with the arguments (split at spaces) and wants exit code 2, the message on
# standard error and no port line (the support library's teardown lines may go to standard output).
refused() {
  local args=$1 expected=$2
  # shellcheck disable=SC2086
  "$site_program" $args >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq 2 ] || fail "$args: exit code $status, not 2"
  grep -qF -- "$expected" "$work/err" || fail "$args: message lacks \"$expected\""
  grep -q 'LoadFromStream' "$work/err" && fail "$args: the tree reader's own words reached the user"
  grep -q '^PORT ' "$work/out" && fail "$args: printed ports although refused"
}

# Descriptions: the message names the file and the key.
for c in "unknown.json|key \"Servers[0].Colour\": unknown key" \
         "missing.json|key \"SiteName\": missing required key" \
         "type.json|key \"Servers[0].Port\": must be an integer" \
         "sameport.json|key \"Servers[1].Port\": 7000 is the port of Servers[0] too" \
         "nousers.json|key \"Users\": a site needs at least one user" \
         "empty.json|is empty, not a site description" \
         "notjson.json|neither a JSON description"; do
  refused "--site $work/${c%%|*} --port 0 --duration 0" "$work/${c%%|*}: ${c#*|}"
done

# Options: each refusal says what is wrong, and no server starts.
for c in "--port 70000|--port takes 0..65535" \
         "--frobnicate 1|unknown option --frobnicate" \
         "--bogus|unknown option --bogus" \
         "--site|--site needs a value" \
         "--port 65535|--port 65535 leaves no room for 2 servers" \
         "--site $work/three.json --port 65534|--port 65534 leaves no room for 3 servers"; do
  refused "${c%%|*}" "kw-test-site: ${c#*|}"
done

# The demo site as printed is a description the program loads and serves: its two servers.
"$site_program" --print-default >"$work/demo.json" 2>"$work/err" || fail "--print-default failed"
grep -q '"SiteName": "Demo site"' "$work/demo.json" || fail "--print-default printed no demo site"
"$site_program" --site "$work/demo.json" --port 0 --duration 0 >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "the printed demo site: exit code $status"
[ "$(grep -c '^PORT ' "$work/out")" -eq 2 ] || fail "the printed demo site did not serve two servers"
# The documentation's example description serves its three servers.
sed -n '/^```json$/,/^```$/p' "$site_doc" | sed '1d;$d' >"$work/readme.json"
"$site_program" --site "$work/readme.json" --port 0 --duration 0 >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "the documentation's example: exit code $status"
[ "$(grep -c '^PORT ' "$work/out")" -eq 3 ] || fail "the documentation's example did not serve three servers"
echo "refused with exit code 2; the printed demo site and the documentation's example serve"
