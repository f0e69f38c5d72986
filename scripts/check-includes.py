#!/usr/bin/env python3
"""Fails when a file includes a header of a folder above its own.

Each top folder may include from itself and from the folders its row allows; everything else is an
include that points up (or sideways into a library it does not build on). Inside a library folder
(main/lib, clientcommon, sdk/nonvisual, sdk/visual, legacy/lib1x, legacy/lib2x) its unit folders
point one way too, by the library's own table (UNITS). An include by a relative path ("../x.h") is
read from the including file's folder. Run from anywhere:
    scripts/check-includes.py [--plant FILE:HEADER]... [--self-test]
--plant adds an include of HEADER to FILE as if it were written there; --self-test plants each case
of PLANTED alone and fails unless every one is refused with its reason (the test that the check
still bites).
"""
import pathlib
import posixpath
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
# library's folder). A folder below a unit (main/lib/base/cdata) belongs to the unit.
UNITS = {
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
# Planted includes the check must refuse, each with the words its refusal carries.
PLANTED = [
    ("main/lib/base/logger.h", "main/lib/alarm_mgr/alarm_mgr.h", "main/lib/base does not build on main/lib/alarm_mgr"),
    ("main/lib/tracker/tracker.h", "main/lib/vca/vca_tripwire.h", "main/lib/tracker does not build on main/lib/vca"),
    ("main/lib/detector/a_alarm_detector_base.h", "main/lib/alarm_mgr/alarm_mgr.h",
     "main/lib/detector does not build on main/lib/alarm_mgr"),
    ("main/lib/vca/vca_tripwire.cpp", "main/lib/alarm_mgr/alarm_mgr.h", "main/lib/vca does not build on main/lib/alarm_mgr"),
    ("main/lib/codec/codec.cpp", "../imgproc/mask.h", "main/lib/codec does not build on main/lib/imgproc"),
    ("clientcommon/transport/KWTCP.cpp", "clientcommon/site/KWSiteConnection.h",
     "clientcommon/transport does not build on clientcommon/site"),
    ("clientcommon/site/KWSiteConnection.cpp", "clientcommon/managers/KWClientCameraMgr.h",
     "clientcommon/site does not build on clientcommon/managers"),
    ("clientcommon/media/KWImage.h", "clientcommon/playback/KWPlaybackCommon.h",
     "clientcommon/media does not build on clientcommon/playback"),
    ("sdk/visual/overlay/KWPaintPaper.cpp", "sdk/visual/monitor/KWVideoMonitor.h",
     "sdk/visual/overlay does not build on sdk/visual/monitor"),
    ("sdk/visual/render/KWDirectXPrimitives.cpp", "sdk/visual/overlay/KWClientOEM.h",
     "sdk/visual/render does not build on sdk/visual/overlay"),
    ("sdk/nonvisual/SDKBase.h", "sdk/nonvisual/gst/SDKGstVideoSource.h",
     "sdk/nonvisual does not build on sdk/nonvisual/gst"),
    ("legacy/lib1x/base/DataTree.cpp", "legacy/lib1x/alarm/AlarmManager.h",
     "legacy/lib1x/base does not build on legacy/lib1x/alarm"),
    ("legacy/lib2x/base/RefData.cpp", "legacy/lib2x/tracker/FigureTracker.h",
     "legacy/lib2x/base does not build on legacy/lib2x/tracker"),
    ("legacy/lib2x/detector/VCABase.cpp", "legacy/lib2x/alarm_mgr/AlarmMgr.h",
     "legacy/lib2x/detector does not build on legacy/lib2x/alarm_mgr"),
    ("legacy/lib2x/image/FloodFill.cpp", "legacy/lib2x/vca/SimpleMotion.h",
     "legacy/lib2x/image does not build on legacy/lib2x/vca"),
    ("common/KWData.h", "../clientcommon/site/KWSiteConnection.h", "common does not build on clientcommon"),
    ("clientcommon/site/KWSiteConnection.h", "sdk/nonvisual/SDKBase.h", "clientcommon does not build on sdk/nonvisual"),
    # the fixtures reach the object model, never the visual library
    ("tools/test-site/fixtures/SDKTestSupport.h", "sdk/visual/monitor/BralvinoVideoMonitor.h",
     "tools/test-site/fixtures does not build on sdk/visual"),
    # a test's own allowance stops at its fixtures
    ("main/lib/tracker/tracker_test.cpp", "main/lib/vca/vca_tripwire.h", "main/lib/tracker does not build on main/lib/vca"),
]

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


def unit(path):
    """(library, unit folder) of a path inside a library of UNITS, or None."""
    for lib in UNITS:
        if path.startswith(lib + "/"):
            rest = path[len(lib) + 1:].split("/")
            return lib, rest[0] if len(rest) > 1 else ""
    return None


def resolve(file, header):
    """The header's path from the root: relative to the file where it starts with ./ or ../, or
    has no folder; as written otherwise (the build's include folder is the root)."""
    if header.startswith(("./", "../")) or "/" not in header:
        return posixpath.normpath(posixpath.join(posixpath.dirname(file), header))
    return header


def refusal(file, header):
    """Why FILE may not include HEADER, or None."""
    target_path = resolve(file, header)
    own, target = folder(file), folder(target_path)
    extra = ALLOWED_IN_TESTS.get(own, set()) if own and TEST_FILE.search(file) else set()
    if own and target and target != own and target not in ALLOWED[own] and target not in extra:
        return f"{own} does not build on {target}"
    mine, theirs = unit(file), unit(target_path)
    if mine and theirs and mine[0] == theirs[0] and mine[1] != theirs[1]:
        lib = mine[0]
        if theirs[1] not in UNITS[lib].get(mine[1], set()):
            name = lambda u: f"{lib}/{u}" if u else lib
            return f"{name(mine[1])} does not build on {name(theirs[1])}"
    return None


def self_test():
    """Every planted case refused, alone, with its reason."""
    missed = []
    for file, header, reason in PLANTED:
        why = refusal(file, header)
        if why is None or reason not in why:
            missed.append(f"check-includes: planting {header} in {file} gives {why!r}, not {reason!r}")
    for m in missed:
        print(m)
    if missed:
        return 1
    print(f"check-includes: all {len(PLANTED)} planted includes refused")
    return 0


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    planted = []
    args = iter(argv)
    for arg in args:
        if arg == "--plant":
            file, header = next(args).split(":", 1)
            planted.append((file, header))
        elif arg == "--self-test":
            return self_test()
        else:
            print(f"check-includes: unknown argument {arg}", file=sys.stderr)
            return 2
    files = subprocess.check_output(["git", "-C", str(root), "ls-files", "*.h", "*.cpp", "*.c"], text=True).split()
    wrong = []

    def check(file, line_no, header):
        why = refusal(file, header)
        if why:
            wrong.append(f"{file}:{line_no}: includes {header} ({why})")

    for file in files:
        try:
            text = (root / file).read_text(errors="replace")
        except FileNotFoundError:
            continue  # deleted in the working tree
        for no, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if m:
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
