#!/usr/bin/env python3
"""Writes the tables of the message package from the message catalogue.

    scripts/gen-resources.py CATALOGUE.md [OUTDIR]

CATALOGUE.md is the markdown catalogue that lists the package's texts: the message units with
their code tables, the numbered series, the joined texts, the rights units with their paths,
captions and descriptions, the named texts (rs... names), the plate colours, the performance
counter units and the orders in which the units register. Only the section between the heading
"...: Message package interface and registration" and the end of the "...: Name tables" section is
read. OUTDIR defaults to resources/ beside this script's directory.

The output (KWResourceStrings.h, KWResourceTables.cpp) is committed; rerun the script when the
catalogue changes. The script checks every count the catalogue states and stops on any mismatch,
duplicate code, duplicate right path or duplicate name.
"""

import os
import re
import sys

FIRST_HEADING = re.compile(r"^# .*: Message package interface and registration\s*$")
LAST_SECTION = re.compile(r"^# .*: Name tables\s*$")


class CatalogueError(Exception):
    pass


def fail(msg):
    raise CatalogueError(msg)


def read_region(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = next((i for i, l in enumerate(lines) if FIRST_HEADING.match(l)), None)
    if start is None:
        fail("message package section not found")
    last = next((i for i in range(start, len(lines)) if LAST_SECTION.match(lines[i])), None)
    if last is None:
        fail("name tables section not found")
    end = next((i for i in range(last + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    return lines[start:end]


def cells(line):
    """The cells of a table row. A cell is split at " | " so that quotes inside texts survive."""
    inner = line.strip()
    if not (inner.startswith("|") and inner.endswith("|")):
        return None
    return [c.strip() for c in inner[1:-1].split(" | ")]


def quoted(cell):
    """The text of a cell written as "text" (the outermost quotes), or None."""
    if len(cell) >= 2 and cell[0] == '"' and cell[-1] == '"':
        return cell[1:-1]
    return None


def backticked(text):
    return re.findall(r"`([^`]+)`", text)


class Catalogue:
    def __init__(self, lines):
        self.strings = []          # (id, symbol or None, text)
        self.named = {}            # rs name -> id
        self.units = {}            # message unit name -> list of entries
        self.unit_numbers = {}     # message unit name -> number
        self.expected_counts = {}  # message unit name -> stated count
        self.rights = {}           # rights unit name -> list of (path, caption id, description id)
        self.message_order = []
        self.rights_order = []
        self.eventlog_order = []
        self.lpr_colors = []       # ids
        self.counter_units = []    # (enumerator, id or None)
        self.rights_expected = {}  # rights unit name -> stated count
        self.eventlog_without = []
        self.lpr_color_texts = []
        self.parse(lines)

    def add_string(self, text, symbol=None):
        if "\\" in text.replace("\\r\\n", ""):
            fail("unexpected backslash in text: %r" % text)
        if symbol is not None:
            if symbol in self.named:
                if self.strings[self.named[symbol]][2] != text:
                    fail("name %s given two texts" % symbol)
                return self.named[symbol]
        sid = len(self.strings)
        self.strings.append((sid, symbol, text))
        if symbol is not None:
            self.named[symbol] = sid
        return sid

    def parse(self, lines):
        unit = None          # current message unit
        rights_unit = None   # current rights unit
        joined = {}          # code -> (first text, second text); the prose follows its table
        for line in lines:
            if line.startswith("The texts of 0x"):
                codes = [int(c, 16) for c in re.findall(r"0x([0-9A-Fa-f]+)", line.split(" are ", 1)[0])]
                texts = re.findall(r'"([^"]*)"', line)
                if len(codes) != 2 or len(texts) != 3:
                    fail("joined texts line not understood")
                for code, text in zip(codes, texts[:2]):
                    joined[code] = (text, texts[2])
        for line in lines:
            if line.startswith("# "):
                unit = rights_unit = None
                continue
            # A message unit starts with "`KWSiteMessages` (unit 5), 64 messages:" or, for the
            # alarm unit, with prose naming "message unit 16 (`KWAlarmMessages`".
            m = re.match(r"^`(?P<name>KW\w+Messages)` \(unit (?P<number>\d+)\), (\d+) messages?:\s*$", line) or \
                re.search(r"message unit (?P<number>\d+) \(`(?P<name>KW\w+Messages)`", line)
            if m:
                unit, rights_unit = m.group("name"), None
                self.unit_numbers[unit] = int(m.group("number"))
                self.units.setdefault(unit, [])
                continue
            m = re.match(r"^`(KW\w+Rights)`, (\d+) rights?:\s*$", line)
            if m:
                rights_unit, unit = m.group(1), None
                self.rights[rights_unit] = []
                self.rights_expected[rights_unit] = int(m.group(2))
                continue
            if line.startswith("`RegisterAllMessages` calls"):
                self.message_order = backticked(line.split("order:", 1)[1])
                continue
            if line.startswith("`RegisterAllRights` calls"):
                self.rights_order = [n for n in backticked(line.split("order:", 1)[1].split(". ", 1)[0])
                                     if n.endswith("Rights")]
                continue
            if line.startswith("`RegisterAllEventLogMessages` calls"):
                self.eventlog_without = backticked(line.split("without", 1)[1].split(";", 1)[0])
                continue
            if line.startswith("The texts of 0x"):
                continue
            if "`TKWLPRColor` = (" in line:
                names = line.split("the names are", 1)[1].split("in that order", 1)[0]
                self.lpr_color_texts = re.findall(r'"([^"]*)"', names)
            if line.startswith("Counter units:"):
                enums = backticked(line.split("= (", 1)[1].split(")", 1)[0])
                table = line.split("holds:", 1)[1]
                for enum in enums:
                    m2 = re.search(r"`%s` (an empty text|\"([^\"]*)\" \(`(rs\w+)`\))" % enum, table)
                    if not m2:
                        fail("counter unit %s has no text" % enum)
                    if m2.group(1) == "an empty text":
                        self.counter_units.append((enum, None))
                    else:
                        self.counter_units.append((enum, self.add_string(m2.group(2), m2.group(3))))
            # Named texts written in prose: `rsName` "text" and "text" (`rsName`).
            if not line.startswith("|"):
                for name, text in re.findall(r'`(rs\w+)` "([^"]*)"', line):
                    self.add_string(text, name)
                for text, name in re.findall(r'"([^"]*)" \(`(rs\w+)`\)', line):
                    self.add_string(text, name)
                continue

            row = cells(line)
            if row is None:
                continue
            # The unit overview table: | `KWBaseMessages` | 0 (codes 100-300) | area | 10 | listed |
            if len(row) == 5 and re.fullmatch(r"`KW\w+Messages`", row[0]) and row[3].isdigit():
                self.expected_counts[row[0].strip("`")] = int(row[3])
                continue
            # Message rows and series rows.
            m = re.fullmatch(r"0x([0-9A-Fa-f]+)", row[0])
            if m and unit is not None and len(row) == 2:
                code = int(m.group(1), 16)
                text = quoted(row[1])
                if text is not None:
                    self.units[unit].append(("text", code, self.add_string(text)))
                elif code in joined:
                    first, second = joined[code]
                    self.units[unit].append(("joined", code, self.add_string(first), self.add_string(second)))
                else:
                    fail("row %s has neither a text nor a joined text" % row[0])
                continue
            m = re.fullmatch(r"0x([0-9A-Fa-f]+) to 0x([0-9A-Fa-f]+)", row[0])
            if m and unit is not None and len(row) == 3:
                first, last = int(m.group(1), 16), int(m.group(2), 16)
                base = re.match(r"code . 0x([0-9A-Fa-f]+) \((\d+) to (\d+)\)", row[2])
                text = quoted(row[1])
                if not base or text is None:
                    fail("series row %s not understood" % row[0])
                base_code = int(base.group(1), 16)
                if (first - base_code, last - base_code) != (int(base.group(2)), int(base.group(3))):
                    fail("series row %s: numbers do not match the codes" % row[0])
                self.units[unit].append(("series", first, last, base_code, self.add_string(text)))
                continue
            # Rights rows: | "path" | "caption" | "description" |
            if rights_unit is not None and len(row) == 3 and all(quoted(c) is not None for c in row):
                path, caption, description = (quoted(c) for c in row)
                self.rights[rights_unit].append((path, self.add_string(caption), self.add_string(description)))
                continue
            # Named texts in tables: any `rsName` cell followed by a "text" cell.
            for i in range(len(row) - 1):
                if re.fullmatch(r"`rs\w+`", row[i]) and quoted(row[i + 1]) is not None:
                    self.add_string(quoted(row[i + 1]), row[i].strip("`"))

        self.eventlog_order = [u for u in self.message_order if u not in self.eventlog_without]
        self.lpr_colors = [self.add_string(t) for t in self.lpr_color_texts]
        self.check()

    def message_count(self, unit):
        return sum(e[2] - e[1] + 1 if e[0] == "series" else 1 for e in self.units.get(unit, []))

    def check(self):
        if not self.message_order or not self.rights_order:
            fail("registration orders not found")
        for unit in self.units:
            if unit not in self.message_order:
                fail("unit %s is not in the registration order" % unit)
            number = self.unit_numbers[unit]
            if self.expected_counts.get(unit) != self.message_count(unit):
                fail("unit %s: %d messages, %s stated" % (unit, self.message_count(unit), self.expected_counts.get(unit)))
            for e in self.units[unit]:
                codes = range(e[1], e[2] + 1) if e[0] == "series" else [e[1]]
                for c in codes:
                    if number and c >> 16 != number:
                        fail("code 0x%X is outside unit %s" % (c, unit))
        for unit, stated in self.expected_counts.items():
            if stated and unit not in self.units:
                fail("unit %s has no table" % unit)
        codes = [c for u in self.units.values() for e in u
                 for c in (range(e[1], e[2] + 1) if e[0] == "series" else [e[1]])]
        if len(codes) != len(set(codes)):
            fail("duplicate message codes")
        paths = []
        for unit in self.rights_order:
            for path, _, _ in self.rights.get(unit, []):
                parent = path.rsplit("/", 1)[0]
                if path != "AllAccess" and parent not in paths:
                    fail("right %s registered before its parent" % path)
                paths.append(path)
        if len(paths) != len(set(paths)):
            fail("duplicate right paths")
        for unit, stated in self.rights_expected.items():
            if unit not in self.rights_order:
                fail("rights unit %s is not in the registration order" % unit)
            if len(self.rights[unit]) != stated:
                fail("rights unit %s: %d rights, %d stated" % (unit, len(self.rights[unit]), stated))
        if len(self.lpr_colors) != 7:
            fail("plate colours not found")
        if len(self.counter_units) != 9:
            fail("performance counter units not found")
        self.total_messages = len(codes)
        self.total_rights = len(paths)


def c_string(text):
    return '"' + text.replace('"', '\\"') + '"'


def ident(unit):
    return "c" + unit


# The formatter leaves a generated file as written: a change of layout belongs in this script.
FORMATTER_OFF = "// clang-format off"


def write(cat, outdir):
    h = []
    h.append("#pragma once")
    h.append("// Generated by scripts/gen-resources.py from the message catalogue; do not edit.")
    h.append(FORMATTER_OFF)
    h.append("// The named texts of the message package. Read one with LoadResString.")
    h.append("")
    h.append('#include "resources/KWResourceString.h"')
    h.append("")
    h.append("namespace kw {")
    h.append("")
    named = [(sid, symbol) for sid, symbol, _ in cat.strings if symbol]
    h.extend("extern const TResStringRec %s;" % symbol for _, symbol in named)
    h.append("")
    h.append("}  // namespace kw")

    c = []
    c.append("// Generated by scripts/gen-resources.py from the message catalogue; do not edit.")
    c.append(FORMATTER_OFF)
    c.append("// %d message codes, %d rights, %d texts." % (cat.total_messages, cat.total_rights, len(cat.strings)))
    c.append("")
    c.append("#include <iterator>")
    c.append("")
    c.append('#include "resources/KWResourceStrings.h"')
    c.append('#include "resources/KWResourceTables.h"')
    c.append("")
    c.append("namespace kw {")
    c.append("")
    c.append("namespace {")
    c.append("")
    c.append("const char* const cStrings[] = {")
    for sid, symbol, text in cat.strings:
        c.append("    /* %d */ %s," % (sid, c_string(text)))
    c.append("};")
    c.append("")
    def message_row(e):
        if e[0] == "text":
            return "{TKWMessageEntryKind::mekText, 0x%X, 0x%X, 0, %d, 0}" % (e[1], e[1], e[2])
        if e[0] == "joined":
            return "{TKWMessageEntryKind::mekJoined, 0x%X, 0x%X, 0, %d, %d}" % (e[1], e[1], e[2], e[3])
        return "{TKWMessageEntryKind::mekSeries, 0x%X, 0x%X, 0x%X, %d, 0}" % (e[1], e[2], e[3], e[4])

    def right_row(r):
        return "{%s, %d, %d}" % (c_string(r[0]), r[1], r[2])

    # One array per unit that registers anything, in registration order.
    for order, table, kind, row in ((cat.message_order, cat.units, "TKWMessageEntry", message_row),
                                    (cat.rights_order, cat.rights, "TKWRightEntry", right_row)):
        for unit in order:
            if table.get(unit):
                c.append("const %s %s[] = {" % (kind, ident(unit)))
                c.extend("    %s," % row(e) for e in table[unit])
                c.append("};")
                c.append("")

    def unit_list(name, order, table, kind):
        c.append("const %s %s[] = {" % (kind, name))
        for unit in order:
            if table.get(unit):
                c.append('    {"%s", %s, std::size(%s)},' % (unit, ident(unit), ident(unit)))
            else:
                c.append('    {"%s", nullptr, 0},' % unit)
        c.append("};")
        c.append("")

    unit_list("cMessageUnitList", cat.message_order, cat.units, "TKWMessageUnit")
    unit_list("cRightUnitList", cat.rights_order, cat.rights, "TKWRightUnit")
    c.append("const TKWMessageUnit cEventLogUnitList[] = {")
    for unit in cat.eventlog_order:
        c.append('    {"%s", nullptr, 0},' % unit)
    c.append("};")
    c.append("")
    c.append("}  // namespace")
    c.append("")
    c.extend("const TResStringRec %s{%d};" % (symbol, sid) for sid, symbol in named)
    c.append("")
    c.append("const TKWResourceTables& ResourceTables() {")
    c.append("    static const TKWResourceTables tables{")
    c.append("        cStrings, std::size(cStrings),")
    c.append("        cMessageUnitList, std::size(cMessageUnitList),")
    c.append("        cRightUnitList, std::size(cRightUnitList),")
    c.append("        cEventLogUnitList, std::size(cEventLogUnitList),")
    c.append("        {%s}," % ", ".join(str(i) for i in cat.lpr_colors))
    c.append("        {%s}," % ", ".join("-1" if i is None else str(i) for _, i in cat.counter_units))
    c.append("    };")
    c.append("    return tables;")
    c.append("}")
    c.append("")
    c.append("}  // namespace kw")

    for name, body in (("KWResourceStrings.h", h), ("KWResourceTables.cpp", c)):
        with open(os.path.join(outdir, name), "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(body) + "\n")
    return cat


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__)
        return 2
    outdir = argv[2] if len(argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    try:
        cat = Catalogue(read_region(argv[1]))
        write(cat, outdir)
    except CatalogueError as e:
        print("gen-resources: %s" % e, file=sys.stderr)
        return 1
    print("gen-resources: %d message codes, %d rights, %d texts" % (cat.total_messages, cat.total_rights, len(cat.strings)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
