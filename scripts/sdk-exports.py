#!/usr/bin/env python3
"""The outer face of one of the SDK's shared libraries: what its public headers declare for users,
under a version node of its own, and nothing else.

    sdk-exports.py map   --root DIR [--library NAME] --node NODE --out FILE ARCHIVE...
                                          writes the linker's version script
    sdk-exports.py check --root DIR [--library NAME] --node NODE LIBRARY
                                          fails on any export the headers do not declare, or not
                                          under NODE
    sdk-exports.py node  --node NODE LIBRARY
                                          fails on any export not under NODE
    sdk-exports.py headers --root DIR [--library NAME]
                                          prints the headers whose names are public, one a line
    sdk-exports.py aliases --root DIR --library NAME --node NODE --out FILE
                                          writes the linker script of the library's own names

The C names its installed headers declare are exported twice: under their plain names, which a COM
host or a dlsym finds, and as NODE_NAME, the library's own name for them, which the installed
header gives its declaration (scripts/public-headers.py), so that a host's call reaches this
library whichever library exporting the plain name comes first on the link line (the COM entry
points of the SDK, the visual library and the web monitor; the kwlib_* names of KWLib and KWLib-6).
The map lists them; --aliases FILE (map) or the aliases mode writes the linker script that defines
each as the plain name's other name.

NAME is the library's name in PUBLIC_LIST (BralvinoVideoSDK unless given); --header H (repeated)
names the headers of a library that installs none instead. Its public headers are its lines of
the list and the project headers they include, less those another library of the list owns: the
units two libraries both carry are public in one of them only and stay private to the other. A
name is public when one of them declares it at namespace scope: a function (every overload), a
class or struct (its members, type information and virtual table) or an exception of
KW_DECLARE_EXCEPTION. The COM entry points and the C-name functions are public under their plain
names. The map lists every matching symbol of the unit archives by its exact name, so a private
function that merely starts like a public one stays hidden.
"""
import argparse
import pathlib
import re
import subprocess
import sys

# The library's lines of the installed headers' list.
PUBLIC_LIST = "cmake/deliverables/public-headers.txt"
# The class-object entry points a COM host looks up by name, of the libraries that are COM servers.
ENTRY_POINTS = {"BralvinoVideoSDK": ["DllGetClassObject", "DllCanUnloadNow"],
                "BralvinoVideoVisualSDK": ["DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"],
                "BralvinoWebMonitor": ["DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"]}

# The version node of each library whose installed headers declare C names (its version script).
NODES = {"BralvinoVideoSDK": "BRALVINOVIDEOSDK_0", "BralvinoVideoVisualSDK": "BRALVINOVIDEOVISUALSDK_0", "KWLib": "KWLIB_0"}

# What every library carrying the platform's message units exports under one node shared by all:
# the pointer to the process's message queues, which each copy finds in the others' symbol tables.
SHARED = {"kw_process_messages_2": "KWMESSAGES_2"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
EXTERN_C = re.compile(r'extern\s+"C"')


def listed(root):
    """{header: library} of the public list."""
    owners = {}
    for line in (root / PUBLIC_LIST).read_text().splitlines():
        words = line.split()
        if len(words) >= 2 and not words[0].startswith("#"):
            owners.setdefault(words[1], words[0])
    return owners


def header_closure(root, library, headers=None):
    owners = listed(root)
    seen, todo = [], list(headers) if headers else [h for h, owner in owners.items() if owner == library]
    while todo:
        h = todo.pop(0)
        if h in seen or not (root / h).exists():
            continue
        seen.append(h)
        todo.extend(INCLUDE.findall((root / h).read_text()))
    # What another library owns is that library's face.
    return [h for h in seen if owners.get(h, library) == library or (headers and h in headers)]


def own_names(root, library):
    """{plain C name: the library's own name} for the C names its lines of the public list declare."""
    names = set()
    for h, owner in listed(root).items():
        if owner == library:
            names |= declared_in(root, [h])[2]
    if names and library not in NODES:
        sys.exit(f"sdk-exports: {library}'s headers declare C names, but it has no version node in NODES")
    return {n: f"{NODES[library]}_{n}" for n in sorted(names)}


def alias_script(root, library):
    lines = ["/* Written by scripts/sdk-exports.py from the public headers: the library's own names. */"]
    lines += [f"{own} = {plain};" for plain, own in own_names(root, library).items()]
    return "\n".join(lines) + "\n"


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r'"(\\.|[^"\\])*"', '""', text)
    # Macro definitions are not declarations.
    return re.sub(r"^\s*#(?:[^\n]*\\\n)*[^\n]*", "", text, flags=re.M)


def declared_names(root, library, headers=None):
    """(functions, classes, c_names): the qualified names declared at namespace scope, and the C names."""
    functions, classes, c_names = declared_in(root, header_closure(root, library, headers))
    return functions, classes, c_names | set(ENTRY_POINTS.get(library, []))


def declared_in(root, headers):
    """(functions, classes, c_names) of these headers alone."""
    functions, classes, c_names = set(), set(), set()
    for h in headers:
        raw = (root / h).read_text()
        for m in re.finditer(r"KW_DECLARE_EXCEPTION\((\w+)", raw):
            classes.add(m.group(1))
        text = strip_comments(raw)
        # Walk the braces: depth counts only class/function bodies, namespaces and extern "C" blocks are
        # kept on a stack of their own.
        stack = []  # ("ns", name) or "c" for open namespace/extern blocks, "body" for everything else
        statement = ""
        i = 0
        while i < len(text):
            ch = text[i]
            if ch == "{":
                head = statement.strip()
                at_top = all(s != "body" for s in stack)
                ns = re.search(r"\bnamespace\b([\w:\s]*)$", head)
                if ns and "detail" not in head:
                    # An anonymous namespace has nothing public.
                    stack.append(("ns", ns.group(1).strip()) if ns.group(1).strip() else "body")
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
                if all(s != "body" for s in stack):
                    note(statement.strip(), stack, functions, classes, c_names, False)
                statement = ""
            else:
                statement += ch
            i += 1
    return functions, classes, c_names


def qualified(stack, name):
    return "::".join([s[1] for s in stack if isinstance(s, tuple)] + [name])


def note(decl, stack, functions, classes, c_names, definition):
    if not decl or decl.startswith(("using", "typedef", "template", "static_assert", "friend", "enum")):
        # Templates and enumerations have no symbols of their own in the library.
        return
    m = re.match(r"^(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::|$)", decl)
    if m:
        # A forward declaration makes nothing public; only a definition in a public header does.
        if definition:
            classes.add(qualified(stack, m.group(1)))
        return
    m = re.search(r"(?:^|[\s\*&:])(~?\w+)\s*\(", decl)
    if m and not decl.startswith(("return", "if", "while")):
        name = m.group(1)
        if name in ("operator", "KW_DECLARE_EXCEPTION", "KW_IID", "KW_GUID", "KW_INTERFACES", "decltype", "sizeof"):
            return
        if "c" in stack or decl.startswith('extern ""'):
            c_names.add(name)
        else:
            functions.add(qualified(stack, name))
    else:
        m = re.match(r'^extern\s+(?:""\s+)?[\w:<>\s\*&]+?\b(\w+)\s*(?:\[[^\]]*\])?$', decl)
        if m:
            if "c" in stack:
                c_names.add(m.group(1))
            else:
                functions.add(qualified(stack, m.group(1)))


QUALIFIED = re.compile(r"^((?:\w+::)*)(~?\w+)(\[abi:\w+\])?(\(|::|$)")


def public(symbol, functions, classes, c_names):
    """Whether a demangled symbol name is part of the public face."""
    if symbol in c_names:
        return True
    m = re.match(r"^(?:typeinfo for|typeinfo name for|vtable for|VTT for|non-virtual thunk to|virtual thunk to) (.*)$", symbol)
    if m:
        symbol = m.group(1)
    m = QUALIFIED.match(symbol)
    if not m:
        return False
    parts = (m.group(1) + m.group(2)).split("::")
    # A member of a public class (or the class itself), or a public function.
    for n in range(2, len(parts) + 1):
        if "::".join(parts[:n]) in classes:
            return True
    # (a variable has no parameter list)
    return m.group(4) in ("(", "") and "::".join(parts) in functions


def defined_symbols(files, dynamic, unique=True):
    """{name: version node}; unique=False leaves out the process-unique objects (nm's u): a library
    that exports one can never be unloaded, and they are constants a host makes its own copy of."""
    args = ["nm", "-C", "--defined-only"] + (["-D"] if dynamic else []) + files
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("TWVDBRGSiu" if unique else "TWVDBRGSi") and parts[1] != "":
            # name@@NODE (name@NODE: an older version of it)
            name, _, node = parts[2].partition("@")
            names[name] = node.lstrip("@")
    return names


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["map", "check", "node", "headers", "aliases"])
    p.add_argument("--root")
    p.add_argument("--library", default="BralvinoVideoSDK")
    p.add_argument("--header", action="append")
    p.add_argument("--node")
    p.add_argument("--out")
    p.add_argument("--aliases")
    p.add_argument("files", nargs="*")
    a = p.parse_intermixed_args()
    root = pathlib.Path(a.root or ".")
    if a.mode in ("map", "check", "aliases") and a.library in NODES and NODES[a.library] != a.node:
        sys.exit(f"sdk-exports: {a.library}'s node is {NODES[a.library]} here, not {a.node}")
    if a.mode == "aliases":
        pathlib.Path(a.out).write_text(alias_script(root, a.library))
        return 0
    if a.mode == "headers":
        print("\n".join(header_closure(root, a.library, a.header)))
        return 0
    if a.mode == "node":
        exported = defined_symbols(a.files, True)
        wrong = sorted(s for s, node in exported.items() if node != SHARED.get(s, a.node))
        for s in wrong:
            print(f"not under {a.node}:", s, exported[s] or "(no version)")
        if wrong or not exported:
            return 1
        print(f"sdk-exports: {len(exported)} exported names, each under {a.node}")
        return 0
    functions, classes, c_names = declared_names(root, a.library, a.header)
    c_names |= set(own_names(root, a.library).values()) if not a.header else set()
    if a.mode == "map":
        if a.aliases:
            pathlib.Path(a.aliases).write_text(alias_script(root, a.library))
        archived = defined_symbols(a.files, False, unique=False)
        symbols = sorted(s for s in archived if public(s, functions, classes, c_names))
        # Every C name, also those the library's own sources beside the units define.
        c_side = sorted(c_names)
        cxx_side = [s for s in symbols if s not in c_names]
        lines = ["/* Written by scripts/sdk-exports.py from the public headers: edit those, not this. */"]
        for name, node in sorted(SHARED.items()):
            if name in archived:
                lines += [node + " {", f"  global: {name};", "};"]
        lines += [a.node + " {", "  global:"]
        lines += [f"    {s};" for s in c_side]
        if cxx_side:
            lines.append('    extern "C++" {')
            lines += ['      "' + s.replace("\\", "\\\\").replace('"', '\\"') + '";' for s in cxx_side]
            lines.append("    };")
        lines += ["  local: *;", "};", ""]
        pathlib.Path(a.out).write_text("\n".join(lines))
        return 0
    exported = defined_symbols(a.files, True)
    wrong = sorted(s for s in exported if s not in SHARED and not public(s, functions, classes, c_names))
    testing = sorted(s for s in exported if "kw::testing" in s)
    unversioned = sorted(s for s, node in exported.items() if node != SHARED.get(s, a.node))
    for s in wrong:
        print("not declared by a public header:", s)
    for s in testing:
        print("test fixture exported:", s)
    for s in unversioned:
        print(f"not under {a.node}:", s)
    missing = sorted(n for n in c_names if n not in exported)
    for n in missing:
        print("C name not exported:", n)
    if wrong or testing or missing or unversioned:
        return 1
    print(f"sdk-exports: {len(exported)} exported names of {a.library}, each declared by a public header, under {a.node}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
