#!/usr/bin/env python3
"""The steps of docs/HACKING.md that no compiler or other test notices when
they are missed:

- every C and C++ source of a component folder is named in that folder's
  CMakeLists.txt (a file left out is silently not built);
- every REMFILE_API entry of remfile.h is described in docs/remfile.md;
- every Kind of the test-server fixture has its start line in ftpserv.sh
  and its name in ftpserv.cpp (an unnamed kind would start another server);
- every path docs/HACKING.md names exists;
- the rules kept in common/ (ASCII case folding, the row stride, the
  PXK_THREADS limit) are not written out again in a library's sources.

Usage: steps_test.py SOURCE_DIR. Prints each missed step; exit 1 if any.
"""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1]).resolve()
# Folder of sources -> the CMakeLists.txt that must list them.
SOURCE_FOLDERS = {
    "shotmeta": "shotmeta",
    "pxk/src": "pxk",
    "pxkfuncs": "pxkfuncs",
    "pxkfuncs/pixels": "pxkfuncs/pixels",
    "rexxbind": "rexxbind",
    "remfile/src": "remfile",
    "xferlib": "xferlib",
}

missed = []


def text(relative):
    return (ROOT / relative).read_text(encoding="utf-8")


def sources_are_listed():
    checked = 0
    for folder, cmake_folder in SOURCE_FOLDERS.items():
        listed = set(re.findall(r"[\w/.-]+\.(?:cpp|c)\b", text(f"{cmake_folder}/CMakeLists.txt")))
        listed = {Path(name).name for name in listed}
        for source in sorted((ROOT / folder).glob("*.c*")):
            if source.suffix not in (".c", ".cpp"):
                continue
            checked += 1
            if source.name not in listed:
                missed.append(f"{folder}/{source.name} is not in {cmake_folder}/CMakeLists.txt")
    if checked < 50:
        missed.append(f"only {checked} sources found: the folders above have moved")


def remfile_entries_are_documented():
    header = text("remfile/include/remfile.h")
    names = re.findall(r"^REMFILE_API\b[^(;]*?\b(\w+)\s*[(;]", header, re.M)
    if len(names) != len(re.findall(r"^REMFILE_API\b", header, re.M)) or not names:
        missed.append("cannot read the REMFILE_API declarations of remfile.h")
    docs = text("docs/remfile.md")
    for name in names:
        if not re.search(rf"\b{name}\b", docs):
            missed.append(f"remfile.h declares {name}, docs/remfile.md does not describe it")


def server_kinds_start():
    found = re.search(r"enum class Kind \{([^}]*)\}", text("tests/support/ftpserv/ftpserv.h"))
    if not found:
        missed.append("no enum class Kind in tests/support/ftpserv/ftpserv.h")
        return
    kinds = [k.strip() for k in found.group(1).split(",") if k.strip()]
    script = text("tests/support/ftpserv/ftpserv.sh")
    fixture = text("tests/support/ftpserv/ftpserv.cpp")
    for kind in kinds:
        if not re.search(rf"^\s*{kind}\) start_\w+", script, re.M):
            missed.append(f"Kind::{kind} has no start line in the case of cmd_start in ftpserv.sh")
        if f'"{kind}"' not in fixture:
            missed.append(f"Kind::{kind} has no name for the script in ftpserv.cpp")


def guide_paths_exist():
    guide = text("docs/HACKING.md")
    paths = set(re.findall(r"`((?:[\w.-]+/)+[\w.-]*)`", guide))
    if len(paths) < 20:
        missed.append(f"only {len(paths)} paths read from docs/HACKING.md")
    for path in sorted(paths):
        if "NAME" in path or "KIND" in path:  # placeholders of a step
            continue
        if not (ROOT / path).exists():
            missed.append(f"docs/HACKING.md names {path}, which does not exist")


# Rules with one home in common/include/common/, and how a second copy of
# each shows. pxk.h keeps its pxk_row_stride macro: a public C header can
# include nothing of ours.
COMMON_RULES = {
    "ASCII case folding (common/ascii.h)": r">=\s*'[aA]'\s*&&\s*\w+(?:\[\w+\])?\s*<=\s*'[zZ]'",
    "the row stride (common/row_stride.h)": r"\+\s*31\s*\)\s*/\s*32",
    "the PXK_THREADS limit (common/bands.h)": r"getenv\(\s*\"PXK_THREADS\"",
}
LIBRARY_SOURCES = ["pxk/src", "pxkfuncs", "pxkfuncs/pixels", "rexxbind", "rexxbind/include/rexxbind",
                   "remfile/src", "remfile/mask", "xferlib", "bench/scale"]


def common_rules_live_once():
    for folder in LIBRARY_SOURCES:
        for source in sorted((ROOT / folder).glob("*")):
            if source.suffix not in (".c", ".cpp", ".h"):
                continue
            for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
                code = line.split("//")[0]
                for rule, pattern in COMMON_RULES.items():
                    if re.search(pattern, code):
                        missed.append(f"{folder}/{source.name}:{number} writes {rule} again: {line.strip()}")


sources_are_listed()
common_rules_live_once()
remfile_entries_are_documented()
server_kinds_start()
guide_paths_exist()
for line in missed:
    print("MISSED:", line)
print(f"{len(missed)} missed steps")
sys.exit(1 if missed else 0)
