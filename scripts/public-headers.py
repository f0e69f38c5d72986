#!/usr/bin/env python3
"""The installed headers: the list in cmake/deliverables/public-headers.txt, nothing else.

    public-headers.py list  --root DIR [--library NAME]   the source paths, one a line
    public-headers.py stage --root DIR --out INCLUDEDIR   writes INCLUDEDIR/bralvino/NAME for each
    public-headers.py check --root DIR INCLUDEDIR         fails on a header installed but not listed,
                                                          or listed but not installed
    public-headers.py names --root DIR [--c]              the installed names (--c: the C headers)

A header is installed as bralvino/<its file name>, and its includes of other project headers are
written as <bralvino/NAME>, so a host needs the one include directory above bralvino/. Staging fails
when a listed header includes a project header that is not listed, or when two listed headers share
a file name.

An installed header that declares C names (extern "C") gives each the library's own name for it,
NODE_NAME under the library's version node (scripts/sdk-exports.py), ahead of its declarations
(#pragma redefine_extname): a host's call reaches that library whichever library exporting the
plain name comes first on its link line (the COM entry points of the SDK, the visual library and the
web monitor; the kwlib_* names of KWLib and KWLib-6). A versioned reference (.symver NAME@NODE)
would say the same, but the GNU linker of the time writes a broken program for one whose library
is not the first to define the name. The tree's own code includes the headers from the sources,
without the names: its static unit libraries have no others.
"""
import argparse
import importlib.util
import pathlib
import re
import sys

LIST = "cmake/deliverables/public-headers.txt"
INCLUDE = re.compile(r'^(\s*#\s*include\s+)"([^"]+)"', re.M)


class Entry:
    def __init__(self, library, path, c):
        self.library, self.path, self.c = library, path, c
        self.name = pathlib.PurePosixPath(path).name


def entries(root):
    out = []
    for number, line in enumerate((root / LIST).read_text().splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        if len(words) not in (2, 3) or (len(words) == 3 and words[2] != "c"):
            sys.exit(f"{LIST}:{number}: expected 'LIBRARY PATH [c]'")
        out.append(Entry(words[0], words[1], len(words) == 3))
    return out


def checked(root):
    """The list, after checking that it is closed under includes and its names are unique."""
    listed = entries(root)
    by_path = {e.path: e for e in listed}
    problems = []
    names = {}
    for e in listed:
        if e.name in names:
            problems.append(f"{e.path} and {names[e.name]} would both be installed as bralvino/{e.name}")
        names[e.name] = e.path
        if not (root / e.path).is_file():
            problems.append(f"{e.path} is listed but does not exist")
            continue
        for _, included in INCLUDE.findall((root / e.path).read_text()):
            if (root / included).is_file() and included not in by_path:
                problems.append(f"{e.path} includes {included}, which is not public")
    if problems:
        sys.exit("\n".join(f"public-headers: {p}" for p in problems))
    return listed, by_path


def exports_script():
    spec = importlib.util.spec_from_file_location("sdk_exports", pathlib.Path(__file__).with_name("sdk-exports.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def own_names(root, entry):
    """The pragmas that give the C names the header itself declares their library's own names."""
    exports = exports_script()
    names = sorted(exports.declared_in(root, [entry.path])[2])
    if not names:
        return ""
    if entry.library not in exports.NODES:
        sys.exit(f"public-headers: {entry.path} declares C names, but {entry.library} has no version node")
    node = exports.NODES[entry.library]
    lines = [f"/* The C names below as {entry.library} exports them for its hosts: its own, whatever else a host links. */"]
    lines += [f"#pragma redefine_extname {n} {node}_{n}" for n in names]
    return "\n".join(lines) + "\n"


GUARD = re.compile(r"^#pragma once\n|^#ifndef (\w+)\n#define \1\n", re.M)


def staged_text(root, entry, by_path):
    def rewrite(m):
        target = by_path.get(m.group(2))
        return f"{m.group(1)}<bralvino/{target.name}>" if target else m.group(0)
    text = INCLUDE.sub(rewrite, (root / entry.path).read_text())
    names = own_names(root, entry)
    if names:
        # Inside the header's guard, ahead of every declaration.
        m = GUARD.search(text)
        at = m.end() if m else 0
        text = text[:at] + names + text[at:]
    return text


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["list", "stage", "check", "names"])
    p.add_argument("--root", required=True)
    p.add_argument("--out")
    p.add_argument("--library")
    p.add_argument("--c", action="store_true")
    p.add_argument("include_dir", nargs="?")
    a = p.parse_intermixed_args()
    root = pathlib.Path(a.root)
    listed, by_path = checked(root)
    if a.mode == "list":
        print("\n".join(e.path for e in listed if not a.library or e.library == a.library))
    elif a.mode == "names":
        print("\n".join(e.name for e in listed if e.c or not a.c))
    elif a.mode == "stage":
        out = pathlib.Path(a.out) / "bralvino"
        out.mkdir(parents=True, exist_ok=True)
        wanted = {e.name for e in listed}
        for stale in out.iterdir():
            if stale.name not in wanted:
                stale.unlink()
        for e in listed:
            text = staged_text(root, e, by_path)
            target = out / e.name
            # Unchanged headers keep their time, so that what includes them is not rebuilt.
            if not target.exists() or target.read_text() != text:
                target.write_text(text)
    else:
        if not a.include_dir:
            p.error("check needs the installed include directory")
        include = pathlib.Path(a.include_dir)
        installed = {str(f.relative_to(include)) for f in include.rglob("*") if not f.is_dir()}
        wanted = {f"bralvino/{e.name}" for e in listed}
        extra, missing = sorted(installed - wanted), sorted(wanted - installed)
        for f in extra:
            print(f"installed but not public: {include / f}")
        for f in missing:
            print(f"public but not installed: {include / f}")
        if extra or missing:
            return 1
        print(f"public-headers: the {len(wanted)} installed headers are exactly the public ones")
    return 0


if __name__ == "__main__":
    sys.exit(main())
