#!/usr/bin/env python3
"""Checks that what README.md and docs/*.md name exists in the source tree.

- a file or folder of the tree (a path in backticks or a link) exists;
- a program (kw-..., velmarck, the GStreamer element) is one the build makes;
- an upper-case name with an underscore (environment variables, constants) occurs in the code or
  the scripts, outside the documents themselves.

Every Markdown file of the tree: each table row has as many cells as its header row. And every
top folder of the tree, and every folder of tools/, has its place in CONTRIBUTING.md's folder table
(a top folder, or a folder of it, as the first cell of a row; a folder of tools/ named in the
tools/ row).

Paths below build/ and install/ are outputs and not checked, nor are placeholders (<...>, *).
--plant TEXT adds TEXT to the README as read, --plant-folder PATH a folder to the tree as seen,
to show that the check bites; --self-test plants each form of PLANTED_TABLES and PLANTED_FOLDERS
alone and fails unless every one is refused.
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
    # scripts installed as programs under a name of their own
    names |= set(re.findall(r"install\(PROGRAMS\s[^)]*\bRENAME\s+([A-Za-z0-9_.-]+)", code))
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


def cells(row):
    """The cells of a Markdown table row. Only an escaped pipe is text: a pipe inside a code span
    still parts the cells, as the renderers read it."""
    row = row.replace("\\|", "x").strip()
    if row.startswith("|"):
        row = row[1:]
    if row.endswith("|"):
        row = row[:-1]
    return len(row.split("|"))


BLOCK_START = re.compile(r"^\s{0,3}(#|>|```|~~~|[-*+]\s|\d+[.)]\s|(\*\s*){3,}$|(-\s*){3,}$)")
DELIMITER = re.compile(r"^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$")


def table_faults(rel, text):
    """Rows whose number of cells differs from their table's header. A table is a header row, a
    delimiter row (---) under it, and every line that follows up to a blank line or another block
    (a line without a pipe is a row of one cell); leading and trailing pipes are optional."""
    faults, header, in_code, previous = [], None, False, None
    for no, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            in_code = not in_code
        if in_code:
            header, previous = None, None
            continue
        if header is not None:
            if line.strip() and not BLOCK_START.match(line):
                if cells(line) != header:
                    faults.append(f"{rel}:{no}: a table row of {cells(line)} cells under a header of {header}")
                continue
            header = None
        if previous is not None and "|" in previous and "|" in line and DELIMITER.match(line):
            header = cells(previous)
            if cells(line) != header:
                faults.append(f"{rel}:{no}: a table row of {cells(line)} cells under a header of {header}")
            previous = None
            continue
        previous = line
    return faults


def folder_table(text):
    """The rows of CONTRIBUTING.md's folder table: the first table after its folders' heading."""
    part = text.split("## Folders", 1)[-1]
    rows = []
    for line in part.splitlines():
        if line.startswith("|"):
            rows.append(line)
        elif rows:
            break
    return rows


def folder_faults(text, planted):
    """Top folders, and folders of tools/, that CONTRIBUTING.md's folder table leaves out. The
    tools/ row names its folders by their path below tools/ (`test-site/fixtures/`), so a name is
    one folder, never a part of another's path."""
    listed = git_files()
    folders = {f.split("/")[0] for f in listed if "/" in f} | {p for p in planted if "/" not in p}
    tools = {f.split("/")[1] for f in listed if f.startswith("tools/") and f.count("/") > 1}
    tools |= {p.split("/", 1)[1] for p in planted if p.startswith("tools/")}
    tool_dirs = {"/".join(f.split("/")[1:n]) for f in listed if f.startswith("tools/") for n in range(2, f.count("/") + 1)}
    tool_dirs |= {p.split("/", 1)[1] for p in planted if p.startswith("tools/")}
    rows = folder_table(text)
    first = {c.split("/")[0] for r in rows for c in re.findall(r"`([^`]+)/`", r.strip("|").split("|")[0])}
    tools_row = next((r for r in rows if r.strip("|").split("|")[0].strip() == "`tools/`"), "")
    holds = tools_row.strip("|").split("|")[1] if tools_row.count("|") > 2 else ""
    named = {n[len("tools/"):] if n.startswith("tools/") else n for n in re.findall(r"`([^`\s]+)/`", holds)}
    faults = [f"CONTRIBUTING.md: the top folder {d}/ has no row in the folder table"
              for d in sorted(folders - first)]
    faults += [f"CONTRIBUTING.md: the folder tools/{d}/ is not named in the folder table's tools/ row"
               for d in sorted(tools - named)]
    faults += [f"CONTRIBUTING.md: the folder table's tools/ row names {n}/, which is no folder of tools/"
               for n in sorted(named - tool_dirs)]
    return faults


# Forms the check must refuse: (what is planted, the words its refusal carries).
PLANTED_TABLES = [
    # a table without its outer pipes, a row short of a cell
    ("a | b\n--- | ---\none\n", "a table row of 1 cells under a header of 2"),
    ("a | b\n:-- | --:\none | two | three\n", "a table row of 3 cells under a header of 2"),
    # a pipe in a code span parts the cells all the same
    ("| a | b |\n|---|---|\n| `x|y` | z |\n", "a table row of 3 cells under a header of 2"),
]
PLANTED_FOLDERS = [
    # a folder of tools/ named like a folder inside another one (test-site/main/)
    ("tools/main", "the folder tools/main/ is not named"),
    ("tools/fixtures", "the folder tools/fixtures/ is not named"),
]


def self_test():
    """Every planted form refused, alone, with its reason; the tree's own documents pass."""
    missed = []
    for planted, reason in PLANTED_TABLES:
        found = table_faults("planted.md", planted)
        if not any(reason in f for f in found):
            missed.append(f"check-docs: the table {planted!r} gives {found}, not {reason!r}")
    with open(os.path.join(ROOT, "CONTRIBUTING.md"), encoding="utf-8") as f:
        contributing = f.read()
    if folder_faults(contributing, []):
        missed.append(f"check-docs: CONTRIBUTING.md unplanted gives {folder_faults(contributing, [])}")
    for planted, reason in PLANTED_FOLDERS:
        found = folder_faults(contributing, [planted])
        if not any(reason in f for f in found):
            missed.append(f"check-docs: planting the folder {planted} gives {found}, not {reason!r}")
    # a tools/ row naming a folder that is not there (the program's folder by its last name only)
    renamed = contributing.replace("`test-site/main/`", "`main/`")
    if not any("names main/, which is no folder of tools/" in f for f in folder_faults(renamed, [])):
        missed.append("check-docs: a tools/ row naming main/ for test-site/main/ passes")
    for m in missed:
        print(m)
    if missed:
        return 1
    print(f"check-docs: all {len(PLANTED_TABLES) + len(PLANTED_FOLDERS) + 1} planted forms refused")
    return 0


def git_files():
    import subprocess
    return subprocess.check_output(["git", "-C", ROOT, "ls-files"], text=True).split()


def main():
    global TOP
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plant", default="", help="text added to the README as read")
    parser.add_argument("--plant-folder", action="append", default=[], help="a folder added to the tree as seen")
    parser.add_argument("--self-test", action="store_true", help="plant each form the check must refuse")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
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
    for md in sorted(f for f in git_files() if f.endswith(".md")):
        try:
            with open(os.path.join(ROOT, md), encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            continue  # deleted in the working tree
        if args.plant and md == "README.md":
            text += "\n" + args.plant + "\n"
        faults += table_faults(md, text)
        if md == "CONTRIBUTING.md":
            faults += folder_faults(text, args.plant_folder)
    for line in faults:
        print(line)
    if faults:
        return 1
    print(f"{len(documents())} documents: every file, program and name they give exists; every table row"
          " is whole; every folder has its row")
    return 0


if __name__ == "__main__":
    sys.exit(main())
