#!/usr/bin/env python3
"""Checks that the program's units include one another without a circle.

Usage: check_includes.py [SOURCE_DIR]   (default: the folder above this script's)

A unit is a header and its source file of the same name in common/, storage/ or loader/
(loader/state.h and loader/state.cpp are the unit loader/state). A unit depends on every unit
whose header its header or its source file includes. Exit code 0 when no unit depends on
itself through others; 1 after naming each circle found, as a chain of units.
"""
import os
import re
import sys

FOLDERS = ("common", "storage", "loader")
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:%s)/[A-Za-z0-9_]+)\.h"' % "|".join(FOLDERS), re.M)


def dependencies(source_dir):
    """{unit: set of the units it includes}, units named "folder/name"."""
    units = {}
    for folder in FOLDERS:
        for entry in sorted(os.listdir(os.path.join(source_dir, folder))):
            name, ext = os.path.splitext(entry)
            if ext not in (".h", ".cpp"):
                continue
            unit = folder + "/" + name
            with open(os.path.join(source_dir, folder, entry), encoding="utf-8", errors="replace") as f:
                included = set(INCLUDE.findall(f.read()))
            units.setdefault(unit, set()).update(included - {unit})
    return units


def circles(units):
    """Every group of units that reach one another, each as a chain that closes on itself."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(unit):
        index[unit] = low[unit] = len(index)
        stack.append(unit)
        on_stack.add(unit)
        for other in sorted(units.get(unit, ())):
            if other not in index:
                visit(other)
                low[unit] = min(low[unit], low[other])
            elif other in on_stack:
                low[unit] = min(low[unit], index[other])
        if low[unit] == index[unit]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == unit:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for unit in sorted(units):
        if unit not in index:
            visit(unit)
    return [chain(units, group) for group in groups]


def chain(units, group):
    """One circle through the group, from its first unit back to it, by the shortest way."""
    start = group[0]
    members = set(group)
    paths = {start: [start]}
    queue = [start]
    while queue:
        unit = queue.pop(0)
        for other in sorted(units.get(unit, ())):
            if other == start:
                return paths[unit] + [start]
            if other in members and other not in paths:
                paths[other] = paths[unit] + [other]
                queue.append(other)
    return group


def main():
    source_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found = circles(dependencies(source_dir))
    for circle in found:
        print("check_includes: a circle of includes: " + " -> ".join(circle), file=sys.stderr)
    if not found:
        print("ok: the units of %s include one another without a circle" % ", ".join(FOLDERS))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
