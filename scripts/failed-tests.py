#!/usr/bin/env python3
"""Prints again, after a failed ctest run, what each failed test printed.

ctest prints a failed test's output where the test ended, among thousands of lines; a CI log is
often read from its end only. Run as
    scripts/failed-tests.py BUILD_DIR [LINES]
it prints, for each test of BUILD_DIR's last run that failed, the last LINES lines (default 60) of
that test's output, read from ctest's own log of the run.
"""
import pathlib
import re
import sys


def failed_outputs(log_text, names):
    """Each failed test's output, by name, from the text of ctest's LastTest.log."""
    outputs = {}
    # A test's record: "N/M Test: NAME", later "Output:", a rule, its lines, "<end of output>",
    # its time, a rule and how it ended ("Test Passed." or why it failed).
    record = re.compile(r"^\d+/\d+ Test: (.+?)\n.*?^Output:\n-+\n(.*?)^<end of output>\n"
                        r"Test time =[^\n]*\n-+\n([^\n]*)", re.M | re.S)
    for match in record.finditer(log_text):
        if match.group(1) in names and match.group(3) != "Test Passed.":
            outputs[match.group(1)] = match.group(2)
    return outputs


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    temporary = pathlib.Path(sys.argv[1]) / "Testing" / "Temporary"
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    failed_list = temporary / "LastTestsFailed.log"
    if not failed_list.exists():
        print("== no failed tests recorded in", failed_list)
        return
    # Each line is "NUMBER:NAME".
    names = [line.split(":", 1)[1] for line in failed_list.read_text().splitlines() if ":" in line]
    log = temporary / "LastTest.log"
    outputs = failed_outputs(log.read_text(errors="replace"), set(names)) if log.exists() else {}
    for name in names:
        output = outputs.get(name)
        if output is None:
            continue  # listed by an earlier run, passed in the last one
        print(f"== failed: {name}")
        tail = output.rstrip("\n").splitlines()[-lines:]
        print("\n".join(tail))


if __name__ == "__main__":
    main()
