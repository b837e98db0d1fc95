#!/usr/bin/env python3
"""The refusals that stay refusals, with and without "--anymake".

Without the option every source of another maker or kind is refused
exactly as before; with it, sources that hold no EXIF data, files of no
known kind and broken containers are refused with their own message. In
every case the status is 2 and the destination is unchanged. Sources are
the camera files of FIXTURES_DIR and SAMPLES_DIR and files made here by
ImageMagick, heif-enc and cjxl. Exit 77 (skip) when they are missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FIXTURES = Path(os.environ.get("FIXTURES_DIR", "")) / "cameras"
SAMPLES = Path(os.environ.get("SAMPLES_DIR", ""))
PROGRAM = Path(os.environ.get("PROJECT_BUILD_DIR", "build")) / "bin" / "shotmeta"
CONVERT = "/usr/bin/convert-im6.q16"
NOT_NEF = "File '{}' is not a NEF, TIFF, or JPEG file.\n"
NO_EXIF = "No EXIF data found in '{}'.\n"


def run(command, cwd):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, check=False, cwd=cwd)


def main():
    if not FIXTURES.is_dir() or not (SAMPLES / "tiff").is_dir():
        print("skipped: the camera files are not present")
        return 77
    for tool in ("heif-enc", "cjxl", CONVERT):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} missing")
            return 77
    work = Path(tempfile.mkdtemp(prefix="shotmeta-refusals-"))
    try:
        return check(work)
    finally:
        shutil.rmtree(work)


def check(work):
    for name in ("CanonRaw.cr3", "FujiFilm.raf", "Minolta.mrw", "Panasonic.rw2", "PhaseOne.iiq",
                 "KyoceraRaw.raw"):
        shutil.copyfile(FIXTURES / name, work / name)
    shutil.copyfile(SAMPLES / "tiff" / "exiftool_Canon_CanonRaw.cr2", work / "canon.cr2")
    shutil.copyfile(SAMPLES / "tiff" / "exiv2_test_SonyDSC-S600.tiff", work / "sony.tiff")
    run([CONVERT, "-limit", "thread", "1", "-size", "32x24", "xc:gray", "blank.jpg"], work)
    run([CONVERT, "-limit", "thread", "1", "-size", "32x24", "gradient:red-blue", "plain.png"], work)
    run(["heif-enc", "-q", "50", "plain.png", "-o", "plain.heic"], work)
    run(["cjxl", "--quiet", "plain.png", "plain.jxl"], work)  # a bare code stream
    (work / "notes.txt").write_text("not a picture\n")
    png = (work / "plain.png").read_bytes()
    # An eXIf chunk whose length runs past the end of the file.
    (work / "cut.png").write_bytes(png[:8] + (0x10000).to_bytes(4, "big") + b"eXIf" + b"MM\0*")
    # A WebP whose EXIF chunk holds no TIFF header.
    (work / "bad.webp").write_bytes(b"RIFF" + (20).to_bytes(4, "little") + b"WEBPEXIF" +
                                    (8).to_bytes(4, "little") + b"nonsense")

    nikon = "File '{}' was not produced by a Nikon camera,\nmanufacturer is '{}'.\n"
    cases = [
        # (options, source, expected message)
        ([], "canon.cr2", nikon.format("canon.cr2", "Canon")),
        ([], "PhaseOne.iiq", nikon.format("PhaseOne.iiq", "Leaf")),
        ([], "CanonRaw.cr3", NOT_NEF.format("CanonRaw.cr3")),
        ([], "FujiFilm.raf", NOT_NEF.format("FujiFilm.raf")),
        ([], "Minolta.mrw", NOT_NEF.format("Minolta.mrw")),
        ([], "Panasonic.rw2", NOT_NEF.format("Panasonic.rw2")),
        ([], "plain.png", NOT_NEF.format("plain.png")),
        ([], "plain.heic", NOT_NEF.format("plain.heic")),
        (["--nomakernote"], "canon.cr2", nikon.format("canon.cr2", "Canon")),
        (["--anymake"], "KyoceraRaw.raw", NOT_NEF.format("KyoceraRaw.raw")),
        (["--anymake"], "notes.txt", NOT_NEF.format("notes.txt")),
        (["--anymake"], "sony.tiff", NO_EXIF.format("sony.tiff")),
        (["--anymake"], "plain.png", NO_EXIF.format("plain.png")),
        (["--anymake"], "plain.heic", NO_EXIF.format("plain.heic")),
        (["--anymake"], "plain.jxl", NO_EXIF.format("plain.jxl")),
        (["--anymake"], "cut.png", "PNG file 'cut.png' is corrupted.\n"),
        (["--anymake"], "bad.webp", "WebP file 'bad.webp' is corrupted.\n"),
    ]
    blank = (work / "blank.jpg").read_bytes()
    failures = 0
    for options, source, message in cases:
        (work / "out.jpg").write_bytes(blank)
        result = run([PROGRAM] + options + [source, "out.jpg"], work)
        unchanged = (work / "out.jpg").read_bytes() == blank
        ok = result.returncode == 2 and result.stderr == message and unchanged
        print(f"{'ok  ' if ok else 'FAIL'} {' '.join(options + [source]):<32} {message.strip()!r}")
        if not ok:
            failures += 1
            print(f"     got status {result.returncode}, {result.stderr!r}, destination unchanged: {unchanged}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
