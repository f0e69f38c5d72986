#!/usr/bin/env python3
"""Fails when a file includes a header of a folder above its own.

Each top folder may include from itself and from the folders its row allows; everything else is an
include that points up (or sideways into a library it does not build on). Inside a library folder
(platform, main, main/lib, legacy, clientcommon, sdk/nonvisual, sdk/visual, legacy/lib1x,
legacy/lib2x) its unit folders point one way too, by the library's own table (UNITS). An include,
quoted or in angle brackets, names the header the compiler finds: a quoted one beside the including
file first, then below the root. Since the build gives every unit the root as its include folder,
the text is not the whole story: --deps BUILD also reads Ninja's dependency log of that build and
fails when an object's compile read a header its source reaches by no allowed step. Run from
anywhere:
    scripts/check-includes.py [--plant FILE:HEADER]... [--deps BUILD [--ninja NINJA]]
    scripts/check-includes.py --self-test [--compiler CXX]
--plant adds an include of HEADER to FILE as if it were written there; --self-test plants each case
of PLANTED alone and fails unless every one is refused with its reason, both as text and in the
headers the compiler (CXX) reads for it (the test that the check still bites).
"""
import os
import pathlib
import posixpath
import re
import subprocess
import sys
import tempfile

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
    # The test fixtures over the simulated site: the site and its program never build on them. The
    # object model's sites are reached through the SDK's own entry, as an application reaches them.
    "tools/test-site/fixtures": {"platform", "resources", "common", "main", "clientcommon", "sdk/nonvisual", "tools"},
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
# What a unit folder of a library builds on, inside the library ("" is the files directly in the
# library's folder). A folder below a unit (main/lib/base/cdata) belongs to the unit. A library may
# be a unit of a larger one (main/lib of main): each level's table holds.
UNITS = {
    # The lock core and the library's own thread ends stand alone; the drawing layers (Direct3D 9,
    # GDI) are unit libraries over the stand-ins, which never build on them.
    "platform": {
        "pthread": set(),
        "module": set(),
        "": {"module", "pthread"},
        "testing": {"", "module", "pthread"},
        "gdi": {"", "module", "pthread"},
        "d3d9": {"", "module", "pthread"},
    },
    # The shared libraries and their C exports over the units; the units never reach up to them.
    "main": {
        "lib": set(),
        "target": {"lib"},
    },
    # The two legacy builds are two libraries: neither builds on the other.
    "legacy": {
        "lib1x": set(),
        "lib2x": set(),
    },
    "main/lib": {
        "base": set(),
        "codec": {"base"},
        "imgproc": {"base"},
        "lpr": {"base"},
        "subdev": {"base"},
        "calib": {"base", "imgproc"},
        "tracker": {"base", "calib", "imgproc"},
        "detector": {"base", "calib", "imgproc", "tracker", "subdev"},
        "vca": {"base", "calib", "detector", "imgproc", "tracker", "lpr", "subdev"},
        "alarm_mgr": {"base", "calib", "detector", "imgproc", "tracker", "subdev", "vca"},
    },
    "clientcommon": {
        "transport": set(),
        "site": {"transport"},
        "media": {"site", "transport"},
        "audio": {"media", "site", "transport"},
        "managers": {"media", "site", "transport"},
        "live": {"managers", "media", "site", "transport"},
        "playback": {"audio", "managers", "media", "site", "transport"},
        "export": {"audio", "managers", "media", "playback", "site", "transport"},
    },
    "sdk/nonvisual": {
        "": set(),
        "gst": {""},
        "standalone": {""},
    },
    "sdk/visual": {
        "render": set(),
        "overlay": {"render"},
        "analytics": {"overlay", "render"},
        "monitor": {"analytics", "overlay", "render"},
        "": {"analytics", "monitor", "overlay", "render"},
    },
    "legacy/lib1x": {
        "platform": set(),
        "base": {"platform"},
        "image": {"base"},
        "geometry": {"base"},
        "drawing": {"base", "geometry", "image"},
        "tracker": {"base", "geometry"},
        "rules": {"base", "geometry", "tracker"},
        "detectors": {"base", "drawing", "geometry", "image", "tracker"},
        "api": {"base", "detectors", "geometry", "image"},
        "codec": {"api", "base", "image"},
        "alarm": {"api", "base", "detectors", "image", "rules", "tracker"},
    },
    "legacy/lib2x": {
        "base": set(),
        "geometry": {"base"},
        "image": {"base"},
        "codec": {"base", "image"},
        "osd": {"base", "geometry", "image"},
        "calib": {"base", "geometry", "image"},
        "tracker": {"base", "calib", "geometry", "image", "osd"},
        "detector": {"base", "image", "osd"},
        "vca": {"base", "calib", "detector", "geometry", "image", "osd", "tracker"},
        "alarm_mgr": {"base", "calib", "detector", "geometry", "image", "osd", "tracker", "vca"},
        "": {"base"},
        "api": {"", "alarm_mgr", "base", "calib", "codec", "detector", "geometry", "image", "osd", "tracker", "vca"},
    },
}
# Planted includes the check must refuse, each as written (quoted or in angle brackets) with the
# words its refusal carries. Each is refused twice: as text, and where the compiler finds it.
PLANTED = [
    ("main/lib/base/logger.h", '"main/lib/alarm_mgr/alarm_mgr.h"', "main/lib/base does not build on main/lib/alarm_mgr"),
    ("main/lib/tracker/tracker.h", '"main/lib/vca/vca_tripwire.h"', "main/lib/tracker does not build on main/lib/vca"),
    ("main/lib/detector/a_alarm_detector_base.h", '"main/lib/alarm_mgr/alarm_mgr.h"',
     "main/lib/detector does not build on main/lib/alarm_mgr"),
    ("main/lib/vca/vca_tripwire.cpp", '"main/lib/alarm_mgr/alarm_mgr.h"', "main/lib/vca does not build on main/lib/alarm_mgr"),
    ("main/lib/codec/codec.cpp", '"../imgproc/mask.h"', "main/lib/codec does not build on main/lib/imgproc"),
    ("clientcommon/transport/KWTCP.cpp", '"clientcommon/site/KWSiteConnection.h"',
     "clientcommon/transport does not build on clientcommon/site"),
    ("clientcommon/site/KWSiteConnection.cpp", '"clientcommon/managers/KWClientCameraMgr.h"',
     "clientcommon/site does not build on clientcommon/managers"),
    ("clientcommon/media/KWImage.h", '"clientcommon/playback/KWPlaybackCommon.h"',
     "clientcommon/media does not build on clientcommon/playback"),
    ("sdk/visual/overlay/KWPaintPaper.cpp", '"sdk/visual/monitor/KWVideoMonitor.h"',
     "sdk/visual/overlay does not build on sdk/visual/monitor"),
    ("sdk/visual/render/KWDirectXPrimitives.cpp", '"sdk/visual/overlay/KWClientOEM.h"',
     "sdk/visual/render does not build on sdk/visual/overlay"),
    ("sdk/nonvisual/SDKBase.h", '"sdk/nonvisual/gst/SDKGstVideoSource.h"',
     "sdk/nonvisual does not build on sdk/nonvisual/gst"),
    ("legacy/lib1x/base/DataTree.cpp", '"legacy/lib1x/alarm/AlarmManager.h"',
     "legacy/lib1x/base does not build on legacy/lib1x/alarm"),
    ("legacy/lib2x/base/RefData.cpp", '"legacy/lib2x/tracker/FigureTracker.h"',
     "legacy/lib2x/base does not build on legacy/lib2x/tracker"),
    ("legacy/lib2x/detector/VCABase.cpp", '"legacy/lib2x/alarm_mgr/AlarmMgr.h"',
     "legacy/lib2x/detector does not build on legacy/lib2x/alarm_mgr"),
    ("legacy/lib2x/image/FloodFill.cpp", '"legacy/lib2x/vca/SimpleMotion.h"',
     "legacy/lib2x/image does not build on legacy/lib2x/vca"),
    ("common/KWData.h", '"../clientcommon/site/KWSiteConnection.h"', "common does not build on clientcommon"),
    ("clientcommon/site/KWSiteConnection.h", '"sdk/nonvisual/SDKBase.h"', "clientcommon does not build on sdk/nonvisual"),
    # the fixtures reach the object model, never the visual library
    ("tools/test-site/fixtures/SDKTestSupport.h", '"sdk/visual/monitor/BralvinoVideoMonitor.h"',
     "tools/test-site/fixtures does not build on sdk/visual"),
    # a test's own allowance stops at its fixtures
    ("main/lib/tracker/tracker_test.cpp", '"main/lib/vca/vca_tripwire.h"', "main/lib/tracker does not build on main/lib/vca"),
    # the forms the compiler reads as the tree's own header: angle brackets, a path through "..",
    # a path found beside the including file
    ("main/lib/base/osd.cpp", "<main/lib/alarm_mgr/alarm_mgr.h>", "main/lib/base does not build on main/lib/alarm_mgr"),
    ("main/lib/base/osd.cpp", '"main/lib/base/../alarm_mgr/alarm_mgr.h"',
     "main/lib/base does not build on main/lib/alarm_mgr"),
    ("sdk/nonvisual/SDKBase.cpp", '"gst/SDKGstVideoSource.h"', "sdk/nonvisual does not build on sdk/nonvisual/gst"),
    # the two legacy builds apart; the support library's units below its shared libraries
    ("legacy/lib1x/base/DataTree.cpp", '"legacy/lib2x/base/KWData.h"', "legacy/lib1x does not build on legacy/lib2x"),
    ("legacy/lib2x/base/KWData.cpp", '"legacy/lib1x/base/DataTree.h"', "legacy/lib2x does not build on legacy/lib1x"),
    ("main/lib/base/osd.cpp", '"main/target/windll/image/image_api.h"', "main/lib does not build on main/target"),
    # the stand-ins below their own drawing layers
    ("platform/SysUtils.cpp", '"platform/gdi/WinGdi.h"', "platform does not build on platform/gdi"),
    ("platform/D3DX9Math.h", '"platform/d3d9/D3D9.h"', "platform does not build on platform/d3d9"),
]

# A test's own sources: its cases and the support headers only tests include.
TEST_FILE = re.compile(r"(_test\.cpp|_test\.h|TestSupport\.h|_test_support\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+("[^"]+"|<[^>]+>)')
ROOT = pathlib.Path(__file__).resolve().parent.parent


def folder(path):
    """The row of the table a path belongs to (the longest row its folders start with), or None
    for paths outside it (cmake/, scripts/...)."""
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        key = "/".join(parts[:n])
        if key in ALLOWED:
            return key
    return None


def node(path):
    """Where a path stands: its row, and its unit in every library of UNITS that holds it."""
    row = folder(path)
    if row is None:
        return None
    chain = []
    for lib in UNITS:
        if path.startswith(lib + "/"):
            rest = path[len(lib) + 1:].split("/")
            chain.append((lib, rest[0] if len(rest) > 1 else ""))
    return row, tuple(chain)


def resolve(file, written):
    """The path from the root of the header an include names, found as the compiler finds it: a
    quoted name beside the including file first, then below the root (the build's include folder);
    a name in angle brackets below the root only. None for a header outside the tree. A name found
    nowhere (a planted one) is read beside the file where it starts with ./ or ../ or has no
    folder, below the root otherwise."""
    quoted, header = written.startswith('"'), written[1:-1]
    beside = posixpath.normpath(posixpath.join(posixpath.dirname(file), header))
    below = posixpath.normpath(header)
    if quoted and (ROOT / beside).is_file():
        return beside
    if (ROOT / below).is_file():
        return below
    if not quoted:
        return None
    return beside if header.startswith(("./", "../")) or "/" not in header else below


def rule(mine, theirs, test):
    """Why a file at MINE may not read a header at THEIRS (two nodes), or None."""
    (own, my_units), (target, their_units) = mine, theirs
    extra = ALLOWED_IN_TESTS.get(own, set()) if test else set()
    if target != own and target not in ALLOWED[own] and target not in extra:
        return f"{own} does not build on {target}"
    their_units = dict(their_units)
    for lib, u in my_units:
        if lib in their_units and their_units[lib] != u:
            if their_units[lib] not in UNITS[lib].get(u, set()):
                name = lambda x: f"{lib}/{x}" if x else lib
                return f"{name(u)} does not build on {name(their_units[lib])}"
            break  # below two different units of a library the paths share no library
    return None


def refusal(file, target_path):
    """Why FILE may not include the header at TARGET_PATH (from the root), or None."""
    mine, theirs = node(file), node(target_path) if target_path else None
    if mine is None or theirs is None:
        return None
    return rule(mine, theirs, bool(TEST_FILE.search(file)))


class Reach:
    """Every node a file at a node reaches through the table, step by step (a header it reads may
    read headers of its own): what the compiler may read for it."""

    def __init__(self, files):
        self.nodes = {n for n in map(node, files) if n}
        self.memo = {}

    def __call__(self, start, test):
        key = (start, test)
        if key not in self.memo:
            seen, todo = {start}, [(start, test)]
            while todo:
                at, first = todo.pop()
                for n in self.nodes:
                    if n not in seen and rule(at, n, first) is None:
                        seen.add(n)
                        todo.append((n, False))
            self.memo[key] = seen
        return self.memo[key]


def deps_faults(records, reach):
    """What an object's compile read that its source may not reach: RECORDS are (source, headers
    read), paths from the root."""
    wrong = []
    for source, headers in records:
        mine = node(source)
        if mine is None:
            continue
        allowed = reach(mine, bool(TEST_FILE.search(source)))
        for header in headers:
            theirs = node(header)
            if theirs and theirs not in allowed:
                why = rule(mine, theirs, bool(TEST_FILE.search(source))) or "reached by no allowed step"
                wrong.append(f"{source}: the compiler read {header} ({why})")
    return wrong


def in_tree(path, base):
    """PATH (as a tool wrote it, relative to BASE) from the root, or None outside the sources."""
    full = pathlib.Path(posixpath.normpath(str(base / path)))
    try:
        rel = full.relative_to(ROOT)
    except ValueError:
        return None
    if rel.parts and rel.parts[0] in ("build", "install"):
        return None
    return rel.as_posix() if full.is_file() else None


def build_records(build, ninja):
    """(source, headers read) of every object in the build's dependency log. A header compiled
    alone (its source generated in the build) stands for itself."""
    out = subprocess.run([ninja, "-C", str(build), "-t", "deps"], capture_output=True, text=True, check=True).stdout
    raw, records = [], []
    for line in out.splitlines():
        if line and not line[0].isspace():
            raw.append([])
        elif line.strip() and raw:
            raw[-1].append(line.strip())
    for deps in raw:
        if not deps:
            continue
        paths = [p for p in (in_tree(d, build) for d in deps) if p]
        generated = in_tree(deps[0], build) is None
        if generated:
            if "header-alone" not in deps[0] or not paths:
                continue
            records.append((paths[0], paths[1:]))
        elif paths:
            records.append((paths[0], paths[1:]))
    return records


def compiler_reads(file, written, compiler):
    """The headers of the tree the compiler reads for WRITTEN included by FILE, with the file's own
    folder searched first, as for a quoted include, and the root as the include folder."""
    with tempfile.TemporaryDirectory() as scratch:
        language = "c" if file.endswith(".c") else "c++"
        cmd = [compiler, "-M", "-MG", "-x", language, "-iquote", str(ROOT / posixpath.dirname(file)), "-I", str(ROOT), "-"]
        if language == "c++":
            cmd.insert(1, "-std=c++20")
        out = subprocess.run(cmd, input=f"#include {written}\n", capture_output=True, text=True, cwd=scratch).stdout
        words = out.replace("\\\n", " ").split(":", 1)[-1].split()
        return [p for p in (in_tree(w, pathlib.Path(scratch)) for w in words) if p]


def self_test(compiler):
    """Every planted case refused, alone, with its reason: as text, and where the compiler finds
    it."""
    missed = []
    reach = Reach(git_files())
    for file, written, reason in PLANTED:
        why = refusal(file, resolve(file, written))
        if why is None or reason not in why:
            missed.append(f"check-includes: planting {written} in {file} gives {why!r}, not {reason!r}")
        read = compiler_reads(file, written, compiler)
        found = deps_faults([(file, read)], reach)
        if not any(reason in f for f in found):
            missed.append(f"check-includes: the compiler reading {written} for {file} ({read[:3]}...) gives {found}")
    for m in missed:
        print(m)
    if missed:
        return 1
    print(f"check-includes: all {len(PLANTED)} planted includes refused, as written and as compiled")
    return 0


def git_files():
    return subprocess.check_output(["git", "-C", str(ROOT), "ls-files", "*.h", "*.cpp", "*.c"], text=True).split()


def main(argv):
    planted, build, ninja, compiler, test = [], None, "ninja", os.environ.get("CXX", "c++"), False
    args = iter(argv)
    for arg in args:
        if arg == "--plant":
            file, header = next(args).split(":", 1)
            planted.append((file, header if header[:1] in "\"<" else f'"{header}"'))
        elif arg == "--deps":
            build = pathlib.Path(next(args)).resolve()
        elif arg == "--ninja":
            ninja = next(args)
        elif arg == "--compiler":
            compiler = next(args)
        elif arg == "--self-test":
            test = True
        else:
            print(f"check-includes: unknown argument {arg}", file=sys.stderr)
            return 2
    if test:
        return self_test(compiler)
    files = git_files()
    wrong = []

    def check(file, line_no, written):
        why = refusal(file, resolve(file, written))
        if why:
            wrong.append(f"{file}:{line_no}: includes {written} ({why})")

    for file in files:
        try:
            text = (ROOT / file).read_text(errors="replace")
        except FileNotFoundError:
            continue  # deleted in the working tree
        for no, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if m:
                check(file, no, m.group(1))
    for file, written in planted:
        check(file, 0, written)
    objects = 0
    if build is not None:
        records = build_records(build, ninja)
        objects = len(records)
        wrong += sorted(set(deps_faults(records, Reach(files))))
    for w in wrong:
        print(w)
    if wrong:
        print(f"check-includes: {len(wrong)} include(s) point up", file=sys.stderr)
        return 1
    compiled = f", and the {objects} compiles of {build} read only what they may" if build is not None else ""
    print(f"check-includes: {len(files)} files, every include points down{compiled}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
