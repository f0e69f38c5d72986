#!/usr/bin/env python3
"""Measures the plate reader on frames plate_frames.py draws.

    measure_plates.py --reader kw-lpr-read [--model FILE] [--plates N] [--clutter M] [--seed S]
                      [--work DIR] [--min-whole PCT] [--min-chars PCT] [--max-clutter K]
                      [--sequences K [--growth PCT] [--step MS] --min-direction J] [--reuse]

draws the frames into DIR (a temporary folder unless given), reads them with kw-lpr-read and
compares each read with the drawn truth: plates read whole (a reported text equal to the plate's
characters), characters read (the plate's characters less the edit distance of the closest
reported text, at least zero), and clutter frames with a plate; the same per font, layout,
polarity, plate width and character height, and for the plate frames that read nothing the first stage of the
reader that kept nothing on the plate, and what the wrong reads got wrong. Fails (exit status 1) when a figure is under its floor or
clutter frames with a plate are more than K.
"""
import argparse
import collections
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import plate_frames  # noqa: E402  (beside this script)


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        prev, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            prev, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, prev + (ca != cb))
    return row[len(b)]


def misread_kind(read, truth):
    """What a read got wrong, from the edit operations that align it with the truth (a
    substitution preferred where the alignment is open): "wrong characters" when only characters
    differ; else the kind of its extra or missing characters, at an end or inside ("mixed" for
    more than one kind)."""
    n, m = len(read), len(truth)
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        d[i][0] = i
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (read[i - 1] != truth[j - 1]))
    ops, i, j = [], n, m
    while i or j:
        if i and j and d[i][j] == d[i - 1][j - 1] + (read[i - 1] != truth[j - 1]):
            ops.append("M" if read[i - 1] == truth[j - 1] else "S")
            i, j = i - 1, j - 1
        elif i and d[i][j] == d[i - 1][j] + 1:
            ops.append("I")
            i -= 1
        else:
            ops.append("D")
            j -= 1
    ops.reverse()
    aligned = [k for k, op in enumerate(ops) if op in "MS"]
    kinds = collections.Counter()
    for k, op in enumerate(ops):
        if op in "ID":
            end = not aligned or k < aligned[0] or k > aligned[-1]
            kinds[("extra" if op == "I" else "missing") + (" at an end" if end else " inside")] += 1
    if not kinds:
        return "wrong characters"
    if len(kinds) > 1:
        return "mixed"
    (kind, count), = kinds.items()
    return kind + (" (2 or more)" if count > 1 else "")


class Tally:
    def __init__(self):
        self.frames = self.whole = self.chars = self.right = 0

    def add(self, truth, reads):
        best = min([edit_distance(r, truth) for r in reads] + [len(truth)])
        self.frames += 1
        self.whole += best == 0
        self.chars += len(truth)
        self.right += len(truth) - min(len(truth), best)

    def whole_pct(self):
        return 100.0 * self.whole / self.frames if self.frames else 0.0

    def chars_pct(self):
        return 100.0 * self.right / self.chars if self.chars else 0.0


def score(truth_rows, reads):
    """Per frame the truth row and what was read: the tallies, clutter frames with a plate, the
    stages where plates were lost, what wrong reads got wrong and the frames that could not be read."""
    all_ = Tally()
    tables = collections.defaultdict(lambda: collections.defaultdict(Tally))
    lost, errors = collections.Counter(), collections.Counter()
    clutter = clutter_with_plate = 0
    unread = []
    for row in truth_rows:
        name, text, font, layout, polarity, width = row[:6]
        texts, stage = reads.get(name, (None, ""))
        if texts is None:
            unread.append(name)
            continue
        if not text:
            clutter += 1
            clutter_with_plate += bool(texts)
            continue
        all_.add(text, texts)
        tables["font"][font].add(text, texts)
        tables["layout"][f"layout {layout}"].add(text, texts)
        tables["polarity"]["dark on light" if polarity == "dark" else "light on dark"].add(text, texts)
        w = float(width)
        band = "width 120-149" if w < 150 else "width 150-184" if w < 185 else "width 185-220"
        tables["width"][band].add(text, texts)
        cap = float(row[6])
        tables["height"]["height 16-23" if cap < 24 else "height 24-31" if cap < 32 else "height 32-45"].add(text, texts)
        if stage:
            lost[stage] += 1
            lost[f"{stage}, {band}"] += 1
        elif texts and text not in texts:
            # What a wrong read got wrong: characters left out (the closest read shorter), or
            # others in their place (as long: which characters for which).
            closest = min(texts, key=lambda r: edit_distance(r, text))
            kind = "shorter" if len(closest) < len(text) else "longer" if len(closest) > len(text) else "as long"
            errors[kind] += 1
            errors["kind: " + misread_kind(closest, text)] += 1
            if kind == "as long":
                for a, b in zip(text, closest):
                    if a != b:
                        errors[f"{a} read {b}"] += 1
    return all_, tables, clutter, clutter_with_plate, lost, errors, unread


def read_frames(reader, model, truth_path):
    cmd = [reader, "--truth", truth_path] + (["--model", model] if model else [])
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode == 2:
        sys.exit(f"measure_plates: {reader} failed: {run.stderr.strip()}")
    reads = {}
    for line in run.stdout.splitlines():
        cols = line.split("\t")
        name = os.path.basename(cols[0])
        if len(cols) > 1 and cols[1].startswith("!"):
            continue  # unread: counted apart
        # One line a plate (a text may hold a space); one with an empty text for a frame with none.
        texts, stage = reads.setdefault(name, ([], ""))
        if len(cols) > 1 and cols[1]:
            texts.append(cols[1])
        if len(cols) > 2 and cols[2]:
            reads[name] = (texts, cols[2])
    return reads


def measure_sequences(args, work):
    """Draws --sequences approaching and as many receding sequences (growing by --growth percent a
    frame, else from 100 to 330 pixels), reads each through kw-lpr-read's tracker (--step ms a
    frame) and prints per sequence its plate events and the events a direction filter raises; the
    totals, and whether each way meets --min-direction and no filter raised for the other way."""
    if not args.reuse:
        growth = ["--growth", str(args.growth)] if args.growth is not None else []
        plate_frames.main(["--out", work, "--sequences", str(args.sequences), "--seed", str(args.seed)] + growth)
    totals = {}
    print(f"sequences (seed {args.seed}, {args.growth if args.growth is not None else 4.2} % a frame, "
          f"{args.step} ms): plate events (text, direction), filter events of its way / of the other")
    for way, own, other, direction in (("approach", "approach", "away", "lmdApproach"),
                                       ("recede", "away", "approach", "lmdAway")):
        t = totals[way] = collections.Counter()
        for n in range(args.sequences):
            folder = os.path.join(work, f"{way}-{n:02d}")
            truth_path = os.path.join(folder, "truth.tsv")
            with open(truth_path, encoding="utf-8") as f:
                first = f.readline().split("\t")
            truth, font, layout = first[1], first[2], first[3]
            cmd = [args.reader, "--truth", truth_path, "--track", str(args.step)] + (["--model", args.model] if args.model else [])
            run = subprocess.run(cmd, capture_output=True, text=True)
            if run.returncode == 2:
                sys.exit(f"measure_plates: {args.reader} failed: {run.stderr.strip()}")
            events = [line.split("\t")[1:] for line in run.stdout.splitlines() if line.startswith("+\t")]
            plates = [e for e in events if e[0] == "plate"]
            own_events = [e for e in events if e[0] == own]
            other_events = [e for e in events if e[0] == other]
            right_way = bool(plates) and all(e[2] == direction for e in plates)
            t["sequences"] += 1
            t["direction right"] += right_way
            t["right text"] += any(e[1] == truth for e in plates)
            t["own way raised"] += bool(own_events)
            t["other way raised"] += bool(other_events)
            shown = ", ".join(f"{e[1]}{'' if e[1] == truth else ' (wrong)'} {e[2][3:]}" for e in plates) or "none"
            print(f"  {way:8} {n:2d} {truth:9} {font:24} {layout:10} {shown:40} {len(own_events)} / {len(other_events)}")
    failures = []
    for way, t in totals.items():
        print(f"{way}: {t['sequences']} sequences, direction right {t['direction right']}, right text "
              f"{t['right text']}, the filter of its way raised {t['own way raised']}, the other's "
              f"{t['other way raised']}")
        if t["direction right"] < args.min_direction:
            failures.append(f"{way}: direction right in {t['direction right']} < {args.min_direction}")
        if args.min_direction and t["other way raised"]:
            failures.append(f"{way}: the other way's filter raised in {t['other way raised']}")
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--reader", required=True)
    p.add_argument("--model", default="")
    p.add_argument("--plates", type=int, default=1000)
    p.add_argument("--clutter", type=int, default=200)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--work", default="")
    p.add_argument("--min-whole", type=float, default=0)
    p.add_argument("--min-chars", type=float, default=0)
    p.add_argument("--max-clutter", type=int, default=-1)
    p.add_argument("--sequences", type=int, default=0,
                   help="measure the tracker's directions on this many approaching and receding sequences instead")
    p.add_argument("--growth", type=float, default=None,
                   help="the sequences' plates grow by this many percent a frame (from 120 pixels)")
    p.add_argument("--step", type=int, default=100, help="milliseconds from one sequence frame to the next")
    p.add_argument("--min-direction", type=int, default=0)
    p.add_argument("--reuse", action="store_true",
                   help="read the frames an earlier run drew into --work (the same options) instead of drawing them")
    args = p.parse_args(argv)
    with tempfile.TemporaryDirectory() as tmp:
        work = args.work or tmp
        if args.sequences:
            return measure_sequences(args, work)
        if not args.reuse and plate_frames.main(["--out", work, "--plates", str(args.plates), "--clutter",
                                                 str(args.clutter), "--seed", str(args.seed)]):
            return 1
        truth_path = os.path.join(work, "truth.tsv")
        with open(truth_path, encoding="utf-8") as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        reads = read_frames(args.reader, args.model, truth_path)
    all_, tables, clutter, clutter_with_plate, lost, errors, unread = score(rows, reads)
    print(f"independent frames (seed {args.seed}): {all_.frames} plates, {clutter} clutter frames "
          f"({clutter_with_plate} with a plate)")
    print(f"{'font / layout':34} {'frames':>7} {'whole %':>8} {'chars %':>8}")
    for key in ("font", "layout", "polarity", "width", "height"):
        for name, t in sorted(tables[key].items()):
            print(f"{name:34} {t.frames:7d} {t.whole_pct():8.1f} {t.chars_pct():8.1f}")
    print(f"{'all':34} {all_.frames:7d} {all_.whole_pct():8.1f} {all_.chars_pct():8.1f}")
    if lost:
        print("plate frames reading no plate, by the first stage with nothing on the plate:")
        for stage, n in sorted(lost.items()):
            print(f"  {stage:44} {n:5d}")
    if errors:
        wrong = errors["shorter"] + errors["as long"] + errors["longer"]
        print(f"wrong reads: {wrong}; the closest read shorter than the plate {errors['shorter']}, as long "
              f"{errors['as long']}, longer {errors['longer']}; in those as long, the characters most often misread:")
        swaps = sorted(((n, k) for k, n in errors.items() if " read " in k), reverse=True)[:12]
        print("  " + ", ".join(f"{k} {n}" for n, k in swaps))
        print("wrong reads by what the closest read got wrong:")
        for k, n in sorted(errors.items()):
            if k.startswith("kind: "):
                print(f"  {k[6:]:44} {n:5d}")
    failures = []
    if unread:
        failures.append(f"{len(unread)} frames could not be read ({', '.join(unread[:5])})")
    if all_.whole_pct() < args.min_whole:
        failures.append(f"plates read whole {all_.whole_pct():.1f} % < {args.min_whole} %")
    if all_.chars_pct() < args.min_chars:
        failures.append(f"characters read {all_.chars_pct():.1f} % < {args.min_chars} %")
    if 0 <= args.max_clutter < clutter_with_plate:
        failures.append(f"clutter frames with a plate {clutter_with_plate} > {args.max_clutter}")
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
