#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Peak resident memory of `cadenzo decode FILE -`, and where it goes.

    python3 bench/memory.py [--runs N] [--tool PROGRAM] FILE...

For each file: the median, lowest and highest peak of N runs (GNU time's maximum resident set
size, in KB), then the resident KB of each mapping (the program, each library, heap, stack, the
rest as anonymous) near the end of one decode: the reader of its standard output stops at 95 % of
the PCM, reads /proc/PID/smaps while the decoder waits on the full pipe, then reads the rest.
A library the page cache holds in large folios is mapped whole once touched, so a mapping's
figure follows the file's size more than the pages used.
"""
import argparse
import collections
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
CADENZO = ROOT / "build" / "tools" / "cadenzo" / "cadenzo"


def peaks_kb(cmd, runs):
    """Peak resident KB of each of runs runs of cmd (its output discarded)."""
    peaks = []
    with tempfile.NamedTemporaryFile() as rss:
        for _ in range(runs):
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + cmd, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            peaks.append(int(pathlib.Path(rss.name).read_text().split()[-1]))
    return peaks


def mappings_kb(cmd, at=0.95):
    """Resident KB per mapping of cmd (writing to standard output) when it has written the share
    at of its output, and its peak until then: ({name: KB}, peak KB)."""
    total = 0
    with subprocess.Popen(cmd, stdout=subprocess.PIPE) as p:
        while chunk := p.stdout.read(1 << 16):
            total += len(chunk)
    resident = collections.Counter()
    with subprocess.Popen(cmd, stdout=subprocess.PIPE) as p:
        left = int(total * at)
        while left > 0 and (chunk := p.stdout.read(min(left, 1 << 16))):
            left -= len(chunk)
        name = None
        for line in open(f"/proc/{p.pid}/smaps"):
            fields = line.split()
            if not fields[0].endswith(":"):  # a mapping's first line: range, mode, ..., path
                path = fields[5] if len(fields) > 5 else "[anonymous]"
                name = path if path.startswith("[") else os.path.basename(path)
                if name.startswith("[") and name not in ("[heap]", "[stack]", "[vdso]"):
                    name = "[anonymous]"
            elif fields[0] == "Rss:":
                resident[name] += int(fields[1])
        peak = next(int(l.split()[1]) for l in open(f"/proc/{p.pid}/status")
                    if l.startswith("VmHWM:"))
        while p.stdout.read(1 << 16):
            pass
    return {k: v for k, v in resident.most_common() if v}, peak


def describe(f, tool, runs):
    cmd = [str(tool), "decode", str(f), "-"]
    peaks = peaks_kb(cmd, runs)
    by_mapping, peak = mappings_kb(cmd)
    parts = ", ".join(f"{name} {kb}" for name, kb in by_mapping.items())
    return (f"{f.name}: peak {statistics.median(peaks):.0f} KB (median of {runs}; "
            f"{min(peaks)}–{max(peaks)}); at 95 %, {sum(by_mapping.values())} KB "
            f"(peak {peak}): {parts}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--tool", default=str(CADENZO))
    parser.add_argument("files", nargs="+", type=pathlib.Path)
    args = parser.parse_args()
    for f in args.files:
        print(describe(f, args.tool, args.runs))


if __name__ == "__main__":
    sys.exit(main())
