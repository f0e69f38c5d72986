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
to show that the check bites.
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
    """The cells of a Markdown table row; a pipe inside a code span or escaped is text."""
    row = re.sub(r"`[^`]*`", "x", row.replace("\\|", "x")).strip()
    return len(row.strip("|").split("|"))


def table_faults(rel, text):
    """Rows whose number of cells differs from their table's header."""
    faults, header, in_code = [], None, False
    for no, line in enumerate(text.splitlines(), 1):
        if line.startswith("```"):
            in_code = not in_code
        if in_code or not line.lstrip().startswith("|"):
            header = None
            continue
        if header is None:
            header = cells(line)
        elif cells(line) != header:
            faults.append(f"{rel}:{no}: a table row of {cells(line)} cells under a header of {header}")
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
    """Top folders, and folders of tools/, that CONTRIBUTING.md's folder table leaves out."""
    listed = git_files()
    folders = {f.split("/")[0] for f in listed if "/" in f} | {p for p in planted if "/" not in p}
    tools = {f.split("/")[1] for f in listed if f.startswith("tools/") and f.count("/") > 1}
    tools |= {p.split("/", 1)[1] for p in planted if p.startswith("tools/")}
    rows = folder_table(text)
    first = {c.split("/")[0] for r in rows for c in re.findall(r"`([^`]+)/`", r.strip("|").split("|")[0])}
    tools_row = next((r for r in rows if r.strip("|").split("|")[0].strip() == "`tools/`"), "")
    faults = [f"CONTRIBUTING.md: the top folder {d}/ has no row in the folder table"
              for d in sorted(folders - first)]
    faults += [f"CONTRIBUTING.md: the folder tools/{d}/ is not named in the folder table's tools/ row"
               for d in sorted(tools) if f"`{d}/`" not in tools_row and f"`tools/{d}/`" not in tools_row]
    return faults


def git_files():
    import subprocess
    return subprocess.check_output(["git", "-C", ROOT, "ls-files"], text=True).split()


def main():
    global TOP
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plant", default="", help="text added to the README as read")
    parser.add_argument("--plant-folder", action="append", default=[], help="a folder added to the tree as seen")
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
