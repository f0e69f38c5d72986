#!/usr/bin/env python3
"""Fails when a commit that changes code has no body.

Every commit from the one that added this script on (the history before it is shared and is not
rewritten) that changes a file other than a Markdown document must say in its body what it does
and why. Run from anywhere:
    scripts/check-commit-bodies.py [--self-test]
--self-test runs the rule on the made-up commits of PLANTED and fails unless it judges each as the
table says (the test that the check still bites). Without the history (a shallow clone) it says
so and passes.
"""
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCRIPT = "scripts/check-commit-bodies.py"


def git(*args):
    return subprocess.run(["git", "-C", str(ROOT), *args], text=True, capture_output=True, check=True).stdout


def changes_code(files):
    return any(f and not f.endswith(".md") for f in files)


def fault(subject, body, files):
    """Why the commit is refused, or None."""
    if changes_code(files) and not body.strip():
        return f"{subject}: changes code and has no body"
    return None


# Made-up commits (subject, body, changed files) and whether the rule refuses each.
PLANTED = [
    ("Tracker: faster step", "", ["main/lib/tracker/tracker.cpp"], True),
    ("Tracker: faster step", "\n  \n", ["main/lib/tracker/tracker.cpp", "docs/status.md"], True),
    ("Build: one more warning", "", ["CMakeLists.txt"], True),
    ("Docs: a typo", "", ["docs/status.md", "README.md"], False),
    ("Tracker: faster step", "The step reads each cell once.", ["main/lib/tracker/tracker.cpp"], False),
]


def self_test():
    wrong = [f"check-commit-bodies: {s!r} with body {b!r} and {fs} is {'passed' if refuse else 'refused'}"
             for s, b, fs, refuse in PLANTED if (fault(s, b, fs) is not None) != refuse]
    for w in wrong:
        print(w)
    if wrong:
        return 1
    print(f"check-commit-bodies: all {len(PLANTED)} planted commits judged as the table says")
    return 0


def main(argv):
    if argv == ["--self-test"]:
        return self_test()
    if argv:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        added = git("log", "--format=%H", "--diff-filter=A", "--", SCRIPT).split()
    except subprocess.CalledProcessError:
        print("check-commit-bodies: no git history here; nothing checked")
        return 0
    commits = []
    if added:
        first = added[-1]
        parent = git("rev-list", "--max-count=1", "--parents", first).split()[1:]
        span = f"{parent[0]}..HEAD" if parent else "HEAD"
        commits = git("rev-list", "--reverse", span).split()
    faults = []
    for commit in commits:
        subject, _, body = git("log", "-1", "--format=%s%n%b", commit).partition("\n")
        files = git("diff-tree", "--no-commit-id", "--name-only", "-r", "--root", commit).split("\n")
        why = fault(subject, body, files)
        if why:
            faults.append(f"{commit[:10]} {why}")
    for f in faults:
        print(f)
    if faults:
        print("check-commit-bodies: say in each commit's body what it changes and why", file=sys.stderr)
        return 1
    print(f"check-commit-bodies: {len(commits)} commits since the check began, each that changes code has a body")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
