#!/usr/bin/env python3
"""Checks that what README.md and docs/*.md name exists in the source tree.

- a file or folder of the tree (a path in backticks or a link) exists;
- a program (kw-..., velmarck, the GStreamer element) is one the build makes;
- an upper-case name with an underscore (environment variables, constants) occurs in the code or
  the scripts, outside the documents themselves.

Paths below build/ and install/ are outputs and not checked, nor are placeholders (<...>, *).
--plant TEXT adds TEXT to the README as read, to show that the check bites.
Exit status 1 with one line a fault."""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIP_DIRS = {".git", "build", "install"}
TOP = None  # the tree's top-level names
# Names of outside programs' environment that the documents mention for the user to set.
OUTSIDE_NAMES = {"GST_PLUGIN_PATH", "PKG_CONFIG_PATH"}


def documents():
    docs = [os.path.join(ROOT, "README.md")]
    folder = os.path.join(ROOT, "docs")
    if os.path.isdir(folder):
        docs += sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".md"))
    return docs


def code_text():
    """Every text file of the tree but the documents, as one string."""
    parts = []
    docs = set(documents())
    for dirpath, dirnames, filenames in os.walk(ROOT):
        dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS and not d.startswith("fuzz-corpus")]
        for name in filenames:
            path = os.path.join(dirpath, name)
            if path in docs or not re.search(r"\.(h|hpp|c|cpp|cmake|txt|py|sh|in|json|conf|tlbdesc)$|^[^.]+$", name):
                continue
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    parts.append(f.read())
            except OSError:
                pass
    return "\n".join(parts)


def built_programs(code):
    names = set(re.findall(r"add_executable\(\s*([A-Za-z0-9_.-]+)", code))
    names |= set(re.findall(r"OUTPUT_NAME\s+([A-Za-z0-9_.-]+)", code))
    # the examples: one program a kw-example-*.cpp
    for f in os.listdir(os.path.join(ROOT, "examples")):
        if f.startswith("kw-example-") and f.endswith(".cpp"):
            names.add(f[:-4])
    return names


def check(path, text, code, programs):
    faults = []
    rel = os.path.relpath(path, ROOT)
    here = os.path.dirname(path)

    def fault(what):
        faults.append(f"{rel}: {what}")

    # Links to files of the tree, relative to the document.
    for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
        if re.match(r"[a-z]+://", target):
            continue
        if not os.path.exists(os.path.normpath(os.path.join(here, target))):
            fault(f"the link {target} leads to no file")
    tokens = re.findall(r"`([^`\n]+)`", text)
    # Commands in code blocks: the programs they start.
    for block in re.findall(r"```sh\n(.*?)```", text, re.S):
        for line in block.splitlines():
            for word in re.findall(r"(?:^|[\s;&|(])(?:[\w./$]*/)?(kw-[a-z0-9-]+|velmarck)\b", line):
                tokens.append(word)
            for script in re.findall(r"(?:^|\s)((?:scripts|\.ci)/[\w.-]+)", line):
                tokens.append(script)
    for token in tokens:
        token = token.strip()
        word = token.split()[0] if token.split() else token
        # Paths of the tree.
        if "/" in word and not re.search(r"[<>*$]|\.\.\.", word):
            first = word.split("/")[0]
            if first in TOP and first not in SKIP_DIRS:
                if not os.path.exists(os.path.join(ROOT, word.rstrip("/"))):
                    fault(f"`{word}` is no file or folder of the tree")
                continue
        base = os.path.basename(word)
        # Programs.
        if re.fullmatch(r"kw-[a-z0-9-]+", base) or base == "velmarck":
            if base not in programs:
                fault(f"`{base}` is no program the build makes")
            continue
        if base == "bralvinosrc":
            if '"bralvinosrc"' not in code:
                fault("the GStreamer element bralvinosrc is registered nowhere")
            continue
        # Upper-case names with an underscore: environment variables and the code's constants.
        for name in re.findall(r"\b([A-Z][A-Z0-9]*_[A-Z0-9_]+)\b", token):
            if name in OUTSIDE_NAMES:
                continue
            if not re.search(r"\b" + re.escape(name) + r"\b", code):
                fault(f"`{name}` occurs nowhere in the code or the scripts")
    return faults


def main():
    global TOP
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plant", default="", help="text added to the README as read")
    args = parser.parse_args()
    TOP = set(os.listdir(ROOT))
    code = code_text()
    programs = built_programs(code)
    faults = []
    for path in documents():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if args.plant and path.endswith("README.md") and os.path.dirname(path) == ROOT:
            text += "\n" + args.plant + "\n"
        faults += check(path, text, code, programs)
    for line in faults:
        print(line)
    if faults:
        return 1
    print(f"{len(documents())} documents: every file, program and name they give exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
