#!/usr/bin/env python3
"""Fails when a file includes a header of a folder above its own.

Each top folder may include from itself and from the folders its row allows; everything else is an
include that points up (or sideways into a library it does not build on). Run from anywhere:
    scripts/check-includes.py [--plant FILE:HEADER]...
--plant adds an include of HEADER to FILE as if it were written there (the test that the check
still bites).
"""
import pathlib
import re
import subprocess
import sys

# What a top folder builds on. The support library (main/) is below the kit's client libraries,
# which link it through its C exports; its data-model tests compare with the kit's own tree (common/).
ALLOWED = {
    "platform": set(),
    "resources": {"platform"},
    "common": {"platform", "resources"},
    "main": {"platform", "common"},
    # The 2.x image layer is the current library's behind its own types (main/lib/base).
    "legacy": {"platform", "main"},
    "clientcommon": {"platform", "resources", "common", "main"},
    "sdk/nonvisual": {"platform", "resources", "common", "main", "clientcommon"},
    "sdk/visual": {"platform", "resources", "common", "main", "clientcommon", "sdk/nonvisual"},
    "sdk/webmonitor": {"platform", "resources", "common", "main", "clientcommon", "sdk/nonvisual", "sdk/visual"},
    "tools": {"platform", "resources", "common", "main", "legacy", "clientcommon", "sdk/nonvisual"},
    # The test fixtures over the simulated site: the site and its program never build on them.
    "tools/test-site/fixtures": {"platform", "resources", "common", "main", "clientcommon", "tools"},
    "examples": {"platform", "resources", "common", "main", "clientcommon", "sdk/nonvisual", "sdk/visual"},
    "bench": {"platform", "resources", "common", "main", "legacy", "clientcommon", "sdk/nonvisual", "sdk/visual", "tools",
              "tools/test-site/fixtures"},
}
# Tests may also check against another folder's code where that is their oracle: the 1.x library's
# data tree is read back by the foundation's, its block codec's streams by the current library's
# decoder; the client side's tests talk to the simulated site (tools/test-site/) through its fixtures.
FIXTURES = {"tools", "tools/test-site/fixtures"}
ALLOWED_IN_TESTS = {
    "legacy": {"common", "main"},
    "clientcommon": FIXTURES,
    "sdk/nonvisual": FIXTURES,
    "sdk/visual": FIXTURES,
    "sdk/webmonitor": FIXTURES,
    "tools": FIXTURES,
    "examples": FIXTURES,
}
# A test's own sources: its cases and the support headers only tests include.
TEST_FILE = re.compile(r"(_test\.cpp|_test\.h|TestSupport\.h|_test_support\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder(path):
    """The row of the table a path belongs to (the longest row its folders start with), or None
    for paths outside it (cmake/, scripts/...)."""
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        key = "/".join(parts[:n])
        if key in ALLOWED:
            return key
    return None


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    planted = []
    args = iter(argv)
    for arg in args:
        if arg == "--plant":
            file, header = next(args).split(":", 1)
            planted.append((file, header))
        else:
            print(f"check-includes: unknown argument {arg}", file=sys.stderr)
            return 2
    files = subprocess.check_output(["git", "-C", str(root), "ls-files", "*.h", "*.cpp", "*.c"], text=True).split()
    wrong = []

    def check(file, line_no, header):
        own, target = folder(file), folder(header)
        extra = ALLOWED_IN_TESTS.get(own, set()) if own and TEST_FILE.search(file) else set()
        if own and target and target != own and target not in ALLOWED[own] and target not in extra:
            wrong.append(f"{file}:{line_no}: includes {header} ({own} does not build on {target})")

    for file in files:
        try:
            text = (root / file).read_text(errors="replace")
        except FileNotFoundError:
            continue  # deleted in the working tree
        for no, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(1):
                check(file, no, m.group(1))
    for file, header in planted:
        check(file, 0, header)
    for w in wrong:
        print(w)
    if wrong:
        print(f"check-includes: {len(wrong)} include(s) point up", file=sys.stderr)
        return 1
    print(f"check-includes: {len(files)} files, every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
