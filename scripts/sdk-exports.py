#!/usr/bin/env python3
"""The outer face of BralvinoVideoSDK: what its public headers declare for users, and nothing else.

    sdk-exports.py map   --root DIR --out FILE ARCHIVE...   writes the linker's version script
    sdk-exports.py check --root DIR LIBRARY                 fails on any export the headers do not declare
    sdk-exports.py headers --root DIR                       prints the public headers, one a line

The public headers are the library's lines of PUBLIC_LIST and the project headers they include. A name is public when
one of them declares it at namespace scope: a function (every overload), a class or struct (its
members, type information and virtual table) or an exception of KW_DECLARE_EXCEPTION. The COM entry
points and the C-name functions are public under their plain names. The map lists every matching
symbol of the unit archives by its exact name, so a private function that merely starts like a
public one stays hidden.
"""
import argparse
import pathlib
import re
import subprocess
import sys

# The library's lines of the installed headers' list.
PUBLIC_LIST = "cmake/deliverables/public-headers.txt"
# The class-object entry points a COM host looks up by name.
ENTRY_POINTS = ["DllGetClassObject", "DllCanUnloadNow"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
EXTERN_C = re.compile(r'extern\s+"C"')


def public_headers(root):
    headers = []
    for line in (root / PUBLIC_LIST).read_text().splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "BralvinoVideoSDK":
            headers.append(words[1])
    return headers


def header_closure(root):
    seen, todo = [], public_headers(root)
    while todo:
        h = todo.pop(0)
        if h in seen or not (root / h).exists():
            continue
        seen.append(h)
        todo.extend(INCLUDE.findall((root / h).read_text()))
    return seen


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    # Macro definitions are not declarations.
    return re.sub(r"^\s*#(?:[^\n]*\\\n)*[^\n]*", "", text, flags=re.M)


def declared_names(root):
    """(functions, classes, c_names): names declared at the top level of namespace kw (or extern "C")."""
    functions, classes, c_names = set(), set(), set(ENTRY_POINTS)
    for h in header_closure(root):
        raw = (root / h).read_text()
        for m in re.finditer(r"KW_DECLARE_EXCEPTION\((\w+)", raw):
            classes.add(m.group(1))
        text = strip_comments(raw)
        # Walk the braces: depth counts only class/function bodies, namespaces and extern "C" blocks are
        # kept on a stack of their own.
        stack = []  # "ns" or "c" for open namespace/extern blocks, "body" for everything else
        statement = ""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "{":
                head = statement.strip()
                at_top = all(s in ("ns", "c") for s in stack)
                if re.search(r"\bnamespace\b[\w:\s]*$", head) and "detail" not in head:
                    stack.append("ns")
                elif re.search(r'extern\s+""$', head):
                    stack.append("c")
                else:
                    if at_top:
                        note(head, stack, functions, classes, c_names, True)
                    stack.append("body")
                statement = ""
            elif ch == "}":
                if stack:
                    stack.pop()
                statement = ""
            elif ch == ";":
                if all(s in ("ns", "c") for s in stack):
                    note(statement.strip(), stack, functions, classes, c_names, False)
                statement = ""
            else:
                statement += ch
            i += 1
    return functions, classes, c_names


def note(decl, stack, functions, classes, c_names, definition):
    if not decl or decl.startswith(("using", "typedef", "template", "static_assert", "friend", "enum")):
        # Templates and enumerations have no symbols of their own in the library.
        return
    m = re.match(r"^(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::|$)", decl)
    if m:
        # A forward declaration makes nothing public; only a definition in a public header does.
        if definition:
            classes.add(m.group(1))
        return
    m = re.search(r"(?:^|[\s\*&:])(~?\w+)\s*\(", decl)
    if m and not decl.startswith(("return", "if", "while")):
        name = m.group(1)
        if name in ("operator", "KW_DECLARE_EXCEPTION", "KW_IID", "KW_GUID", "KW_INTERFACES", "decltype", "sizeof"):
            return
        if "c" in stack or decl.startswith('extern ""'):
            c_names.add(name)
        else:
            functions.add(name)
    else:
        m = re.match(r'^extern\s+(?:""\s+)?[\w:<>\s\*&]+?\b(\w+)\s*(?:\[[^\]]*\])?$', decl)
        if m:
            (c_names if "c" in stack else functions).add(m.group(1))


def public(symbol, functions, classes, c_names):
    """Whether a demangled symbol name is part of the public face."""
    if symbol in c_names:
        return True
    m = re.match(r"^(?:typeinfo for|typeinfo name for|vtable for|VTT for|non-virtual thunk to|virtual thunk to) (.*)$", symbol)
    if m:
        inner = m.group(1)
        cm = re.match(r"^kw::(\w+)", inner)
        return bool(cm and cm.group(1) in classes and (inner == "kw::" + cm.group(1) or inner.startswith("kw::" + cm.group(1) + "::")))
    m = re.match(r"^kw::(\w+)(::|\[abi:\w+\]|\()", symbol)
    if not m:
        return False
    name, rest = m.group(1), m.group(2)
    if rest == "::":
        return name in classes
    return name in functions


def defined_symbols(files, dynamic):
    args = ["nm", "-C", "--defined-only"] + (["-D"] if dynamic else []) + files
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "TWVDBRGSiu" and parts[1] != "":
            names.add(parts[2])
    return names


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["map", "check", "headers"])
    p.add_argument("--root", required=True)
    p.add_argument("--out")
    p.add_argument("files", nargs="*")
    a = p.parse_intermixed_args()
    root = pathlib.Path(a.root)
    if a.mode == "headers":
        print("\n".join(header_closure(root)))
        return 0
    functions, classes, c_names = declared_names(root)
    if a.mode == "map":
        symbols = sorted(s for s in defined_symbols(a.files, False) if public(s, functions, classes, c_names))
        c_side = sorted(s for s in symbols if s in c_names)
        cxx_side = [s for s in symbols if s not in c_names]
        lines = ["/* Written by scripts/sdk-exports.py from the public headers: edit those, not this. */",
                 "{", "  global:"]
        lines += [f"    {s};" for s in c_side]
        lines.append('    extern "C++" {')
        lines += ['      "' + s.replace("\\", "\\\\").replace('"', '\\"') + '";' for s in cxx_side]
        lines += ["    };", "  local: *;", "};", ""]
        pathlib.Path(a.out).write_text("\n".join(lines))
        return 0
    exported = defined_symbols(a.files, True)
    wrong = sorted(s for s in exported if not public(s, functions, classes, c_names))
    testing = sorted(s for s in exported if "kw::testing" in s)
    for s in wrong:
        print("not declared by a public header:", s)
    for s in testing:
        print("test fixture exported:", s)
    missing = sorted(n for n in c_names if n not in exported)
    for n in missing:
        print("C name not exported:", n)
    if wrong or testing or missing:
        return 1
    print(f"sdk-exports: {len(exported)} exported names, each declared by a public header")
    return 0


if __name__ == "__main__":
    sys.exit(main())
