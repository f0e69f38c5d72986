#!/usr/bin/env bash
# velmarck against the real kw-test-site on a free port: list, encrypt two of the demo user's five
# cameras, decrypt, the interactive mode in a pseudo-terminal, and the refusals.
# Usage: run-velmarck-against-site.sh VELMARCK KW_TEST_SITE MAKE_DEV_KEYS
set -u
velmarck=$1
site_program=$2
make_keys=$3
work=$(mktemp -d)
trap 'kill "$site_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

"$make_keys" "$work/keys" --public-only >/dev/null || fail "no development keys"
"$site_program" --port 0 >"$work/site" 2>"$work/site.err" &
site_pid=$!
for _ in $(seq 300); do
  grep -q '^PORT [0-9][0-9]*$' "$work/site" && break
  kill -0 "$site_pid" 2>/dev/null || break
  sleep 0.1
done
port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$work/site" | head -1)
[ -n "$port" ] || { cat "$work/site" "$work/site.err"; fail "the site gave no port"; }
export KW_RSA_KEY_FILE="$work/keys" KW_DEBUG_OUTPUT=stderr
secret=demo-password
site=(--host 127.0.0.1 --port "$port" --user demo)

# list: the demo user's cameras, numbered from 0.
KW_SITE_PASSWORD=$secret "$velmarck" list "${site[@]}" >"$work/list" 2>"$work/list.err" || { cat "$work/list.err"; fail "list"; }
cat "$work/list"
[ "$(wc -l <"$work/list")" -eq 5 ] || fail "expected the demo site's five cameras"
sed -n '1p' "$work/list" | grep -q '^0\. .* (.*)$' || fail "the first line is not numbered 0"

# encrypt cameras 1 and 3, with the password on standard input; its command line holds no password.
printf '%s\n' "$secret" | "$velmarck" encrypt "${site[@]}" --password-stdin --camera 1 --camera 3 --out "$work/text" \
  2>"$work/encrypt.err" &
encrypt_pid=$!
sleep 0.5
tr '\0' ' ' </proc/$encrypt_pid/cmdline >"$work/cmdline" 2>/dev/null
wait "$encrypt_pid" || { cat "$work/encrypt.err"; fail "encrypt"; }
grep -q 'view-only account' "$work/encrypt.err" || fail "encrypt did not warn about the login's rights"
grep -q "$secret" "$work/cmdline" && fail "the password is on the command line"

# The text is Base64 of an "EKWD" envelope in lines of 76 characters with CR LF.
tr -d "\r" <"$work/text" | base64 -d >"$work/envelope"
[ "$(head -c 4 "$work/envelope")" = "EKWD" ] || fail "the envelope does not start with EKWD"
base64 -w76 <"$work/envelope" | sed 's/$/\r/' | head -c -2 >"$work/again"
cmp -s "$work/text" "$work/again" || fail "the text is not base64 -w76 with CR LF"

# decrypt: address, port, login, the password as "(set)" and exactly cameras 1 and 3.
"$velmarck" decrypt "$work/text" >"$work/decrypted" 2>"$work/decrypt.err" || { cat "$work/decrypt.err"; fail "decrypt"; }
cat "$work/decrypted"
ids=$(KW_SITE_PASSWORD=$secret "$velmarck" encrypt "${site[@]}" 2>/dev/null | "$velmarck" decrypt | tail -n 5)
want=$(printf 'IP: 127.0.0.1\nPort: %s\nLoginName: demo\nPassword: (set)\n%s\n%s' "$port" \
  "$(echo "$ids" | sed -n 2p)" "$(echo "$ids" | sed -n 4p)")
[ "$(cat "$work/decrypted")" = "$want" ] || { echo "$want"; fail "decrypt gave another tree"; }

# The interactive mode in a pseudo-terminal: untick cameras 0, 2 and 4, encrypt, format.
python3 - "$velmarck" "$port" "$secret" >"$work/interactive" 2>&1 <<'PY' || { cat "$work/interactive"; fail "interactive"; }
import os, pty, select, signal, sys, time
velmarck, port, secret = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    os.execv(velmarck, [velmarck])
out = b""
def read_more(seconds=60):
    # A program that goes quiet fails the step with what it printed instead of hanging the test.
    global out
    if not select.select([fd], [], [], seconds)[0]:
        os.kill(pid, signal.SIGKILL)
        sys.stdout.write(out.decode(errors="replace"))
        sys.exit("no output for %d s" % seconds)
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        return False
    out += chunk
    return bool(chunk)
def until(text, count=1, seconds=30):
    end = time.time() + seconds
    while out.count(text.encode()) < count:
        if time.time() > end or not read_more():
            sys.stdout.write(out.decode(errors="replace"))
            sys.exit("no prompt " + text)
toggle = "empty: encrypt): "
steps = [("Server address: ", 1, "127.0.0.1"), ("Server port: ", 1, port), ("Loginname: ", 1, "demo"),
         ("Password: ", 1, secret), (toggle, 1, "0"), (toggle, 2, "2"), (toggle, 3, "4"), (toggle, 4, ""),
         ("Format result? [y/N] ", 1, "y")]
for prompt, count, answer in steps:
    until(prompt, count)
    os.write(fd, (answer + "\r").encode())
while read_more():
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write(out.decode(errors="replace"))
sys.exit(0 if os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 else 1)
PY
grep -q "$secret" "$work/interactive" && fail "the password was echoed"
grep -q '^\[ \] 0\. ' "$work/interactive" || fail "camera 0 was not unticked"
# The text between "Result:" and the format question, decrypted, names cameras 1 and 3.
# Debug lines of the connection's threads (on standard error, in the same terminal) fall between
# the text's lines, never inside one.
debug_line='^[0-9][0-9]\.[0-9][0-9] [0-9:.]*; '
sed -n '/^Result:/,/^Format result/p' "$work/interactive" | sed '1d;$d' | tr -d '\r' | grep -v "$debug_line" >"$work/itext"
"$velmarck" decrypt "$work/itext" >"$work/idecrypted" 2>"$work/idecrypt.err" || { cat "$work/idecrypt.err"; fail "the interactive text does not open"; }
[ "$(cat "$work/idecrypted")" = "$want" ] || { cat "$work/idecrypted"; fail "the interactive text holds another tree"; }
# Its formatted form is the same lines, quoted and joined for a script.
sed -n '/^Format result/,$p' "$work/interactive" | tr -d '\r' | grep '^"' | sed 's/^"//; s/" +$//; s/"$//' >"$work/iformatted"
cmp -s "$work/iformatted" "$work/itext" || fail "the formatted text holds other lines"
"$velmarck" format "$work/text" | head -1 | grep -q '^".*" +' || fail "format"

# No output of any step holds the password.
cat "$work"/*.err "$work/list" "$work/decrypted" | grep -q "$secret" && fail "the password leaked into an output"

# Refusals: no key file; a public half alone; a refused login; a text that does not open; a
# camera matching nothing.
out=$(env -u KW_RSA_KEY_FILE "$velmarck" decrypt "$work/text" 2>&1); status=$?
[ $status -eq 1 ] && echo "$out" | grep -q KW_RSA_KEY_FILE || fail "no key file: $status $out"
[ "$(echo "$out" | grep -c '^velmarck:')" -eq 1 ] || fail "no key file gave more than one line: $out"
out=$("$velmarck" decrypt "$work/text" --key-file "$work/keys.public" 2>&1); status=$?
[ $status -eq 1 ] && echo "$out" | grep -q 'private half' || fail "public half: $status $out"
out=$(KW_SITE_PASSWORD=wrong "$velmarck" list "${site[@]}" 2>&1); status=$?
[ $status -eq 1 ] && echo "$out" | grep -q 'wrong user name or password' || fail "refused login: $status $out"
echo "$out" | grep -q '^0\. ' && fail "a refused login listed cameras"
out=$(echo "bm90IGEgdGV4dA==" | "$velmarck" decrypt 2>&1); status=$?
[ $status -eq 1 ] && echo "$out" | grep -q 'Error loading encrypted file\.' || fail "bad text: $status $out"
out=$(KW_SITE_PASSWORD=$secret "$velmarck" encrypt "${site[@]}" --camera 9 2>&1); status=$?
[ $status -eq 2 ] || fail "--camera 9: $status $out"
out=$("$velmarck" list --host 127.0.0.1 --port "$port" --user demo --password x 2>&1); status=$?
[ $status -eq 2 ] || fail "--password accepted: $status"
# A stray argument to a command that takes none is refused, as a second FILE is.
out=$(KW_SITE_PASSWORD=$secret "$velmarck" list "${site[@]}" stray 2>&1); status=$?
[ $status -eq 2 ] && echo "$out" | grep -q 'stray' || fail "list with a stray argument: $status $out"
echo "$out" | grep -q '^0\. ' && fail "list with a stray argument listed cameras"
out=$(KW_SITE_PASSWORD=$secret "$velmarck" encrypt "${site[@]}" stray 2>&1); status=$?
[ $status -eq 2 ] || fail "encrypt with a stray argument: $status $out"

# File modes: the text written with --out carries the login, so it is the owner's alone whatever
# the umask, also when the file was there before; a key file whose private half others may read
# is used with a warning, one readable by its owner alone without.
touch "$work/old-text" && chmod 644 "$work/old-text"
(umask 022; KW_SITE_PASSWORD=$secret "$velmarck" encrypt "${site[@]}" --out "$work/new-text" 2>/dev/null) || fail "encrypt --out"
(umask 022; KW_SITE_PASSWORD=$secret "$velmarck" encrypt "${site[@]}" --out "$work/old-text" 2>/dev/null) || fail "encrypt --out over a file"
for f in new-text old-text; do
  [ "$(stat -c %a "$work/$f")" = 600 ] || fail "--out wrote $f with mode $(stat -c %a "$work/$f")"
done
# Under a file-size limit the text is written whole or not at all: the program says why and ends
# non-zero, leaves no part of the text, and a file that was there keeps its text.
cp "$work/old-text" "$work/old-copy"
for f in limited old-text; do
  out=$(KW_SITE_PASSWORD=$secret prlimit --fsize=1000 "$velmarck" encrypt "${site[@]}" --out "$work/$f" 2>&1); status=$?
  [ $status -eq 1 ] || fail "encrypt --out $f under a file-size limit: $status $out"
  echo "$out" | grep -q "cannot write $work/$f: File too large" || fail "--out $f under a file-size limit: $out"
done
[ -e "$work/limited" ] && fail "--out left a part of the text under a file-size limit"
cmp -s "$work/old-text" "$work/old-copy" || fail "--out under a file-size limit changed the file that was there"
ls "$work" | grep -q 'text\.' && fail "--out left a temporary file: $(ls "$work")"
# A symbolic link given to --out is refused, dangling or not, and its target keeps its mode and
# its contents; one that leads to a device (as /dev/stdout does) is written to.
printf 'mine\n' >"$work/target" && chmod 644 "$work/target"
ln -s "$work/target" "$work/link"
ln -s "$work/nowhere" "$work/dangling"
for l in link dangling; do
  out=$(KW_SITE_PASSWORD=$secret "$velmarck" encrypt "${site[@]}" --out "$work/$l" 2>&1); status=$?
  [ $status -ne 0 ] || fail "encrypt --out through the symbolic link $l succeeded"
  echo "$out" | grep -q "cannot write $work/$l: it is a symbolic link, which is not written through" || fail "--out $l: $out"
done
[ "$(stat -c %a "$work/target")" = 644 ] && [ "$(cat "$work/target")" = mine ] || fail "--out changed the link's target"
[ -e "$work/nowhere" ] && fail "--out created the dangling link's target"
ln -s /dev/null "$work/device"
KW_SITE_PASSWORD=$secret "$velmarck" encrypt "${site[@]}" --out "$work/device" 2>/dev/null || fail "--out to a link to a device"
[ "$(stat -c %a /dev/null)" = 666 ] || fail "--out changed the mode of /dev/null"
[ "$(stat -c %a "$work/keys")" = 600 ] || fail "the development keys are not 0600"
"$velmarck" decrypt "$work/text" 2>"$work/quiet.err" >/dev/null || fail "decrypt with a 0600 key file"
grep -q 'warning' "$work/quiet.err" && fail "a key file of mode 0600 was warned about: $(cat "$work/quiet.err")"
chmod 644 "$work/keys"
out=$("$velmarck" decrypt "$work/text" 2>&1 >/dev/null); status=$?
[ $status -eq 0 ] || fail "decrypt with a 0644 key file: $status $out"
echo "$out" | grep -q "warning: the key file $work/keys holds a private key that other users can read (mode 0644)" \
  || fail "no warning for a private key file readable by others: $out"
chmod 600 "$work/keys"

echo "velmarck against the site: all steps passed"
