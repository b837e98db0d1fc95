#!/usr/bin/env python3
"""The ISO fix for other makers under "--anymake", with exiftool as oracle.

Sources are camera TIFF structures cut from FIXTURES_DIR/cameras, edited by
exiftool: their EXIF ISO speed removed and, for Canon, the MakerNote's
CameraISO set. Each case says which MakerNote value exiftool decodes as
the ISO speed; the result's ISOSpeedRatings must equal it, or, where the
MakerNote holds none, the ISO warning is printed and no ISO is added.
Exit 77 (skip) when exiftool or the fixtures are missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FIXTURES = Path(os.environ.get("FIXTURES_DIR", "")) / "cameras"
PROGRAM = Path(os.environ.get("PROJECT_BUILD_DIR", "build")) / "bin" / "shotmeta"
CONVERT = "/usr/bin/convert-im6.q16"
ISO_WARNING = "WARNING: Cannot find the ISO value.\nConsider running SHOTMETA with the --noisofix option.\n"

# (camera file, exiftool edits, options, exiftool's MakerNote tag that holds
# the speed or None when there is none)
CASES = [
    ("Canon.jpg", ["-ExifIFD:ISO=", "-Canon:CameraISO=200"], [], "MakerNotes:Canon:CameraISO"),
    ("Canon.jpg", ["-ExifIFD:ISO=", "-Canon:CameraISO=400"], ["--nomakernote"], "MakerNotes:Canon:CameraISO"),
    ("Canon.jpg", ["-ExifIFD:ISO="], [], None),  # CameraISO "n/a"
    ("Casio2.jpg", ["-ExifIFD:ISO="], [], "MakerNotes:Casio:ISO"),
    ("Canon.jpg", ["-ExifIFD:ISO=", "-Canon:CameraISO=200"], ["--noisofix"], None),
]


def run(command, cwd):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, check=False, cwd=cwd)


def exif_payload(jpeg):
    data = jpeg.read_bytes()
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        body = data[pos + 4:pos + 2 + length]
        if data[pos + 1] == 0xE1 and body[:6] == b"Exif\0\0":
            return body[6:]
        pos += 2 + length
    return None


def tags(path, cwd):
    out = run(["exiftool", "-j", "-G0:1", "-n", "-q", "-q", path], cwd)
    return json.loads(out.stdout)[0]


def main():
    if not FIXTURES.is_dir() or shutil.which("exiftool") is None:
        print("skipped: exiftool or the camera files missing")
        return 77
    work = Path(tempfile.mkdtemp(prefix="shotmeta-iso-"))
    try:
        run([CONVERT, "-limit", "thread", "1", "-size", "16x16", "xc:gray", "blank.jpg"], work)
        failures = 0
        for i, (camera, edits, options, oracle) in enumerate(CASES):
            source = work / f"case{i}.tif"
            source.write_bytes(exif_payload(FIXTURES / camera))
            run(["exiftool", "-q", "-q", "-overwrite_original"] + edits + [source.name], work)
            src = tags(source.name, work)
            shutil.copyfile(work / "blank.jpg", work / "out.jpg")
            result = run([PROGRAM, "--anymake"] + options + [source.name, "out.jpg"], work)
            out = tags("out.jpg", work)
            iso = out.get("EXIF:ExifIFD:ISO")
            problems = []
            if "EXIF:ExifIFD:ISO" in src:
                problems.append("the edited source still has an EXIF ISO")
            if result.returncode != 0:
                problems.append(f"status {result.returncode}")
            if oracle is not None and "--noisofix" not in options:
                if src.get(oracle) in (None, 0):
                    problems.append(f"exiftool reads no {oracle} from the source")
                if iso != src.get(oracle):
                    problems.append(f"ISO {iso}, the MakerNote's {oracle} is {src.get(oracle)}")
                if ISO_WARNING in result.stderr:
                    problems.append("ISO warning although one was found")
            else:
                if iso is not None:
                    problems.append(f"ISO {iso} added")
                if ("--noisofix" in options) == (ISO_WARNING in result.stderr):
                    problems.append(f"stderr {result.stderr!r}")
            if "--nomakernote" in options and any(k.startswith("MakerNotes:") for k in out):
                problems.append("the MakerNote was written despite --nomakernote")
            label = f"{camera} {' '.join(edits + options)}"
            print(f"{'FAIL' if problems else 'ok  '} {label:<60} ISO {iso}")
            for p in problems:
                print("     " + p)
            failures += bool(problems)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
