#!/usr/bin/env python3
"""Writes the loader files that the end-to-end tests run, with the stand-in inside.

    python3 tests/e2e/fixtures.py --loader build/win64/loader.exe \
        --standin build/win64/tools/standin.exe --out-dir build/win64/fixtures [--stamp F]

For each fixture NAME it writes NAME.exe and NAME.json (the layout: every offset and the
offset-table fields as written, for tests that check the stand-in's command line).
A fixture is a function below that returns a make_setup.Recipe, registered with @fixture.
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import make_setup as ms  # noqa: E402

FIXTURES = {}


def fixture(name):
    def register(fn):
        FIXTURES[name] = fn
        return fn
    return register


# ---------------------------------------------------------------------------------------
# Intact files

@fixture("basic")
def basic(standin):
    """English and Chinese, the start-up question asked, the stand-in inside."""
    return ms.Recipe(program=standin, title=b"Qivo Test Product",
                     languages=[ms.english(), ms.chinese()])


@fixture("noquestion")
def noquestion(standin):
    return ms.Recipe(program=standin, no_question=True)


# ---------------------------------------------------------------------------------------
# Damaged files

@fixture("badtablecrc")
def badtablecrc(standin):
    """TableCrc off by one bit; everything else intact."""
    return ms.Recipe(program=standin, patches=[ms.Patch("table", 40, xor=0x01)])


@fixture("short")
def short(standin):
    """One byte shorter than PayloadSize."""
    return ms.Recipe(program=standin, truncate=1)


# ---------------------------------------------------------------------------------------

def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--loader", required=True)
    ap.add_argument("--standin", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--stamp", help="file touched when every fixture is written")
    ap.add_argument("--only", help="comma-separated fixture names")
    a = ap.parse_args(argv)
    with open(a.loader, "rb") as f:
        loader = f.read()
    with open(a.standin, "rb") as f:
        standin = f.read()
    os.makedirs(a.out_dir, exist_ok=True)
    names = a.only.split(",") if a.only else sorted(FIXTURES)
    for name in names:
        built = ms.build(loader, FIXTURES[name](standin))
        with open(os.path.join(a.out_dir, name + ".exe"), "wb") as f:
            f.write(built.data)
        with open(os.path.join(a.out_dir, name + ".json"), "w") as f:
            json.dump(built.layout.to_dict(), f, indent=1, sort_keys=True)
    if a.stamp:
        with open(a.stamp, "w") as f:
            f.write("\n".join(names) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
