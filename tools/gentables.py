#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the decoder's constant tables from the ISO table files.

Every module in tools/tables/ defines OUTPUT (a path relative to the repository) and
generate(iso_dir) returning the file's text. The generated files are committed, because a
user's clone has no shared data; --check regenerates them and fails on any difference.
"""
import argparse
import difflib
import importlib.util
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def generators():
    for path in sorted((ROOT / "tools" / "tables").glob("*.py")):
        if path.name.startswith("_"):
            continue
        found = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        yield path.stem, module


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--iso", default=str(ROOT.parent / "shared" / "iso-tables"),
                        help="folder of the ISO table CSV files")
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed files instead of writing them")
    args = parser.parse_args()
    iso = pathlib.Path(args.iso)
    if not iso.is_dir():
        print(f"gentables: no ISO tables at {iso}", file=sys.stderr)
        return 2
    failed = False
    sys.path.insert(0, str(ROOT / "tools" / "tables"))
    for name, module in generators():
        text = module.generate(iso)
        out = ROOT / module.OUTPUT
        if args.check:
            old = out.read_text() if out.exists() else ""
            if old != text:
                failed = True
                print(f"gentables: {module.OUTPUT} differs from what {name}.py generates:")
                sys.stdout.writelines(difflib.unified_diff(
                    old.splitlines(True), text.splitlines(True), "committed", "generated", n=1))
        else:
            out.parent.mkdir(parents=True, exist_ok=True)
            out.write_text(text)
            print(f"gentables: wrote {module.OUTPUT}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
