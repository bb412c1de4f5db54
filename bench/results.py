#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Measures the decoder's goal table and writes it into bench/RESULTS.md.

One command regenerates everything between the two marker lines of bench/RESULTS.md: the machine,
the date, the exact commands, then per input file CPU time against mpg123 and ffmpeg in the same
hyperfine run, the SSE2 path against the AVX2 one, callgrind instruction counts, peak memory on a
one-hour file, the scaling of `cadenzo decode -j N` when the tool has it, the players' cost
(bench/players.sh) and the time from a drop to the first sample (bench/latency.sh). Uses the
plain build in build/.
"""
import argparse
import json
import os
import pathlib
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import memory  # bench/memory.py

ROOT = pathlib.Path(__file__).resolve().parent.parent
CADENZO = ROOT / "build" / "tools" / "cadenzo" / "cadenzo"
RESULTS = ROOT / "bench" / "RESULTS.md"
BEGIN = "<!-- bench/results.py: generated from here -->"
END = "<!-- bench/results.py: generated up to here -->"

INTRODUCTION = (
    "The decoder's goals, measured in one run: `python3 bench/results.py` (about 20 minutes; "
    "`--runs N`, `--players SECONDS`, `--drops N`, `--no-callgrind`, `--print`) makes the "
    "inputs, measures everything below against mpg123 and ffmpeg and rewrites the part of this "
    "file between the two marker lines. Ratios are cadenzo / peer; below 1 cadenzo is faster or smaller.")

# The goal table's inputs (bench/make-inputs.sh makes them), and the CPU ratio to mpg123 aimed at.
INPUTS = [
    ("l3-128-js.mp3", "Layer III 128 kbit/s joint stereo 44.1 kHz", 0.50),
    ("l3-320-js.mp3", "Layer III 320 kbit/s", 0.60),
    ("l3-vbr-v2.mp3", "Layer III VBR (lame -V2)", 0.55),
    ("l3-mpeg2-22k.mp3", "Layer III MPEG-2 22.05 kHz 64 kbit/s", 0.50),
    ("l3-64-mono.mp3", "Layer III 64 kbit/s mono", 0.50),
    ("l2-192.mp2", "Layer II 192 kbit/s", 0.45),
    ("l2-384.mp2", "Layer II 384 kbit/s", 0.45),
    ("l1-384.mp1", "Layer I 384 kbit/s", 0.45),
]


def decoders(f):
    return {
        "cadenzo": [str(CADENZO), "decode", str(f), "-"],
        "cadenzo sse2": ["env", "CADENZO_SIMD=sse2", str(CADENZO), "decode", str(f), "-"],
        "mpg123": ["mpg123", "-q", "-s", "--no-gapless", str(f)],
        "ffmpeg": ["ffmpeg", "-v", "quiet", "-i", str(f), "-f", "s16le", "-"],
    }


def quoted(cmd):
    return " ".join(f"'{a}'" if " " in a else a for a in cmd)


def shown(cmd):
    """cmd as RESULTS.md prints it: paths inside the checkout relative to its root."""
    inside = lambda a: a.startswith(str(ROOT) + os.sep)
    return quoted([os.path.relpath(a, ROOT) if inside(a) else a for a in cmd])


def hyperfine(cmds, runs, out):
    """Runs the commands in one hyperfine call; per command (median wall, mean user + system)."""
    args = ["hyperfine", "-N", "--style", "none", "--warmup", "2", "--runs", str(runs),
            "--export-json", str(out)]
    for name, cmd in cmds.items():
        args += ["-n", name, quoted(cmd)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    found = json.loads(out.read_text())["results"]
    return {r["command"]: (r["median"], r["user"] + r["system"]) for r in found}


def instructions(cmd, work):
    out = work / "callgrind.out"
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + cmd,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for line in out.read_text().splitlines():
        if line.startswith(("summary:", "totals:")):
            return int(line.split()[1])
    raise RuntimeError("no totals in callgrind output")


def peak_kb(cmd, work, runs=5):
    """Median peak resident memory (KB) of runs of cmd (GNU time's maximum resident set size)."""
    return statistics.median(memory.peaks_kb(cmd, runs))


def repeated(f, times, work):
    """f's bytes times times over in work: long enough for CPU times well above the clock tick."""
    out = work / f"{times}x-{f.name}"
    piece = f.read_bytes()
    with open(out, "wb") as w:
        for _ in range(times):
            w.write(piece)
    return out


def machine():
    cpu = "unknown processor"
    for line in subprocess.run(["lscpu"], capture_output=True, text=True).stdout.splitlines():
        if line.startswith("Model name:"):
            cpu = line.split(":", 1)[1].strip()
    flags = pathlib.Path("/proc/cpuinfo").read_text()
    simd = "AVX2 and FMA" if " avx2 " in flags and " fma " in flags else "SSE2 only"
    first = lambda cmd: subprocess.run(cmd, capture_output=True, text=True).stdout.splitlines()[0]
    return (f"{cpu}, {os.cpu_count()} processors, {simd}; {first(['g++', '--version'])}; "
            f"{first(['mpg123', '--version'])}; {first(['ffmpeg', '-version']).split(' Copyright')[0]}; "
            f"{first(['hyperfine', '--version'])}")


def decoding(files, runs, work, callgrind):
    lines = ["| input | CPU vs mpg123 | goal | CPU vs ffmpeg | wall vs mpg123 | SSE2 / AVX2 CPU "
             "| instructions (M) cadenzo / mpg123 / ffmpeg | peak KB cadenzo / mpg123 / ffmpeg |",
             "|---|---|---|---|---|---|---|---|"]
    for name, label, goal in INPUTS:
        f = files / name
        if not f.exists():
            lines.append(f"| {label} | not made ({name}) | ≤ {goal:.2f} | | | | | |")
            continue
        cmds = decoders(f)
        t = hyperfine(decoders(repeated(f, 10, work)), runs, work / "h.json")
        c = t["cadenzo"]
        row = (f"| {label} | {c[1] / t['mpg123'][1]:.2f} | ≤ {goal:.2f} | {c[1] / t['ffmpeg'][1]:.2f} "
               f"| {c[0] / t['mpg123'][0]:.2f} | {t['cadenzo sse2'][1] / c[1]:.2f} ")
        if callgrind:
            n = {d: instructions(cmds[d], work) / 1e6 for d in ("cadenzo", "mpg123", "ffmpeg")}
            row += f"| {n['cadenzo']:.1f} / {n['mpg123']:.1f} / {n['ffmpeg']:.0f} "
        else:
            row += "| — "
        kb = {d: peak_kb(cmds[d], work) for d in ("cadenzo", "mpg123", "ffmpeg")}
        row += f"| {kb['cadenzo']:.0f} / {kb['mpg123']:.0f} / {kb['ffmpeg']:.0f} |"
        lines.append(row)
        print(row, file=sys.stderr)
    return lines


def hour(files, work):
    """Peak memory of a one-hour decode: the 60 s Layer III file 60 times over; where it goes."""
    short = files / "l3-128-js.mp3"
    long = repeated(short, 60, work)
    by_mapping, _ = memory.mappings_kb(decoders(long)["cadenzo"])
    return (f"Peak resident memory, median of 5 runs: `cadenzo decode` of one hour (the 128 kbit/s "
            f"file 60 times over) {peak_kb(decoders(long)['cadenzo'], work):.0f} KB, of its 60 s "
            f"{peak_kb(decoders(short)['cadenzo'], work):.0f} KB; mpg123 on the hour "
            f"{peak_kb(decoders(long)['mpg123'], work):.0f} KB. Resident KB by mapping at 95 % of "
            "the hour (`python3 bench/memory.py FILE`): "
            + ", ".join(f"{name} {kb}" for name, kb in by_mapping.items()) + ".")


def scaling(files, work):
    """Wall time of `cadenzo decode -j N` over 32 files (links to the 128 kbit/s file under
    names of their own, each decoded to a WAV file), N = 1, 2, 4, 8, when the tool has -j."""
    usage = subprocess.run([str(CADENZO), "decode", "--help"], capture_output=True, text=True)
    if not re.search(r"(^|\s)-j\b", usage.stdout + usage.stderr):
        return "`cadenzo decode -j N` is not there yet: no scaling measured."
    inputs = []
    for k in range(32):
        link = work / f"batch-{k:02}.mp3"
        os.link(files / "l3-128-js.mp3", link)
        inputs.append(str(link))
    # The outputs go to memory where there is a tmpfs: a disk's write-back would be timed too.
    shm = pathlib.Path("/dev/shm")
    rows = ["| N | wall s, median of 5 | speed-up | goal (0.8·N) | CPU s (user + system) "
            "| CPU / wall |", "|---|---|---|---|---|---|"]
    base = None
    load = os.getloadavg()[0]
    with tempfile.TemporaryDirectory(dir=shm if shm.is_dir() else work) as tmp:
        out = pathlib.Path(tmp)
        for n in (1, 2, 4, 8):
            walls, cpus = [], []
            for _ in range(5):
                for old in out.iterdir():
                    old.unlink()
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.monotonic()
                subprocess.run([str(CADENZO), "decode", "-q", "-j", str(n), "-d", str(out)] + inputs,
                               check=True, stdout=subprocess.DEVNULL)
                walls.append(time.monotonic() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpus.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
            wall, cpu = statistics.median(walls), statistics.median(cpus)
            base = base or wall
            rows.append(f"| {n} | {wall:.3f} | {base / wall:.2f} | {0.8 * n:.1f} | {cpu:.2f} "
                        f"| {cpu / wall:.2f} |")
    return (f"`cadenzo decode -q -j N -d DIR` over 32 copies of the 128 kbit/s file, each to a "
            f"WAV file ({os.cpu_count()} processors, shared; load average {load:.1f} at the "
            "start). CPU time that stays the same as N grows means no work is added or "
            "serialised; CPU / wall below N then means the processors were busy elsewhere:\n\n"
            + "\n".join(rows))


def script_section(script, count, what, flag):
    """The output of a bench script given COUNT, or a line saying it was not run."""
    if count <= 0:
        return f"{what} not measured ({flag} 0)."
    run = subprocess.run(["bash", str(ROOT / "bench" / script), str(count)],
                         capture_output=True, text=True)
    return "```\n" + (run.stdout + run.stderr).strip() + "\n```"


def players(seconds):
    return script_section("players.sh", seconds, "Players", "--players")


def latency(drops):
    return script_section("latency.sh", drops, "Latency", "--drops")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=30, help="hyperfine runs per command")
    parser.add_argument("--players", type=int, default=20, help="seconds per player run, 0: none")
    parser.add_argument("--drops", type=int, default=7, help="drops per player timed, 0: none")
    parser.add_argument("--no-callgrind", action="store_true", help="skip instruction counts")
    parser.add_argument("--print", action="store_true", help="print instead of writing RESULTS.md")
    args = parser.parse_args()
    if not CADENZO.exists():
        sys.exit("results.py: build first (bash scripts/build.sh)")
    made = subprocess.run(["bash", str(ROOT / "bench" / "make-inputs.sh")], check=True,
                          capture_output=True, text=True)
    files = ROOT / "bench" / "inputs"
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        date = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
        text = [BEGIN, "", f"Measured {date} on {machine()}.", "",
                f"Command: `python3 bench/results.py --runs {args.runs} --players {args.players} "
                f"--drops {args.drops}"
                f"{' --no-callgrind' if args.no_callgrind else ''}` (inputs: {made.stdout.split()}"
                " from bench/make-inputs.sh).", "",
                "Each input's decoders run in one `hyperfine -N --warmup 2` call over the file ten "
                "times over (10 minutes of sound), peak memory and instructions on the file itself: "
                + "; ".join(f"`{shown(c)}`" for c in decoders(pathlib.Path("FILE")).values())
                + ". CPU is hyperfine's mean user + system time per run, wall its median; ratios "
                "are cadenzo / peer (SSE2 / AVX2: `CADENZO_SIMD=sse2` against the default). "
                "Instructions: `valgrind --tool=callgrind` totals.", ""]
        text += decoding(files, args.runs, work, not args.no_callgrind)
        text += ["", hour(files, work), "", "### Batch decoding", "", scaling(files, work), "",
                 "### Players (`bash bench/players.sh " + str(args.players) + "`)", "",
                 players(args.players), "",
                 "### From a drop to the first sample (`bash bench/latency.sh " + str(args.drops)
                 + "`)", "", latency(args.drops), "", END]
    block = "\n".join(text) + "\n"
    if args.print:
        sys.stdout.write(block)
        return
    old = RESULTS.read_text() if RESULTS.exists() else "# Benchmark results\n\n"
    if BEGIN in old and END in old:
        new = old[:old.index(BEGIN)] + block + old[old.index(END) + len(END) + 1:]
    else:
        new = (old.rstrip("\n") + "\n\n## Goals\n\n" + INTRODUCTION + "\n\n" + block)
    RESULTS.write_text(new)
    print(f"results.py: wrote {RESULTS.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
