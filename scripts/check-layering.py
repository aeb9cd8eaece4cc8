#!/usr/bin/env python3
"""Checks that every library stays on its floor of the dependency order.

    scripts/check-layering.py [SOURCE_DIR]

A source file under src/<lib>/ (or python/) may include headers of its own
library and of libraries on lower floors only, and a library's
CMakeLists.txt may link only libraries on lower floors. Prints every
violation as "<file>:<line>: <lib> (floor N) uses <other> (floor M)" and
exits with status 1 when there is one, else 0.
"""
import os
import re
import sys

# Floor of each library: a library may use only libraries on lower floors.
FLOORS = {
    "base": 0,        # errors, messages, threads, pipeline, replacing output, progress
    "audio": 1,       # audio files and sample sources
    "htk": 1,         # HTK parameter files, label files
    "kaldi": 2,       # Kaldi archives and data directories (writes through htk's writer)
    "filterbank": 2,  # gammatone analysis: audio -> TF matrix
    "stats": 2,       # class moments and statistics files of labelled feature files
    "iif": 3,         # IIF sets, their files and evaluation: TF matrix -> IIF values
    "reduction": 3,   # reduction data, LDA/PCA/MLLT estimation, minimiser
    "extract": 4,     # audio -> features (filter bank, IIFs, normalisation, deltas, reduction)
    "selection": 5,   # IIF selection from labelled audio
    "app": 6,         # command line, configuration, lists, console, the three modes
    "api": 7,         # libvantrel: the public C++ API (include/vantrel/)
    "cli": 7,         # the program
    "tools": 7,       # vantrel-list
    "stream": 8,      # vantrel-stream (over api)
    "python": 8,      # the Python module (its OnlineExtractor is the library's)
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/[^"]+"')
LINK = re.compile(r"\bvantrel_([a-z]+)\b")
# Targets that are not libraries of a floor (compiler settings, third parties).
NOT_FLOORS = {"warnings", "armadillo", "listing"}


def library_of(path, root):
    rel = os.path.relpath(path, root).split(os.sep)
    if rel[0] == "src" and len(rel) > 2:
        return rel[1]
    if rel[0] == "python":
        return "python"
    return None


def check_sources(root, problems):
    for top in ("src", "python"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                lib = library_of(path, root)
                if lib is None:
                    continue
                if lib not in FLOORS:
                    problems.append(f"{path}: library '{lib}' has no floor in {__file__}")
                    continue
                with open(path, encoding="utf-8") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or m.group(1) == lib:
                            continue
                        used = m.group(1)
                        if used not in FLOORS:
                            continue  # not a library of the project (e.g. pybind11/...)
                        if FLOORS[used] >= FLOORS[lib]:
                            problems.append(f"{path}:{number}: {lib} (floor {FLOORS[lib]}) "
                                            f"includes {used} (floor {FLOORS[used]})")


def check_links(root, problems):
    for lib in FLOORS:
        cmake = os.path.join(root, "src", lib, "CMakeLists.txt")
        if lib == "python":
            cmake = os.path.join(root, "python", "CMakeLists.txt")
        if not os.path.exists(cmake):
            continue
        text = open(cmake, encoding="utf-8").read()
        for call in re.finditer(r"target_link_libraries\(\s*(\S+)([^)]*)\)", text, re.S):
            target = call.group(1)
            own = target[len("vantrel_"):] if target.startswith("vantrel_") else lib
            if own not in FLOORS:
                own = lib
            for m in LINK.finditer(call.group(2)):
                used = m.group(1)
                if used in NOT_FLOORS or used == own:
                    continue
                if used not in FLOORS:
                    problems.append(f"{cmake}: {target} links unknown library vantrel_{used}")
                elif FLOORS[used] >= FLOORS[own]:
                    problems.append(f"{cmake}: {target} (floor {FLOORS[own]}) links "
                                    f"vantrel_{used} (floor {FLOORS[used]})")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = []
    check_sources(root, problems)
    check_links(root, problems)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering violation(s)")
        return 1
    print("Every library uses only libraries on lower floors.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
