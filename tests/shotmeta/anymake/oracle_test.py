#!/usr/bin/env python3
"""exiftool and exiv2 as oracles for "--anymake", one real source per maker.

Sources, all made by cameras or by other programs:
- the TIFF structure of each camera JPEG of FIXTURES_DIR/cameras (the EXIF
  APP1 payload after "Exif\\0\\0"), one per maker, in a temporary folder;
- the raw files there and in SAMPLES_DIR/tiff (CR2, DNG, CR3, RAF, MRW,
  RW2, IIQ), and ORF files made from the Olympus TIFFs by giving them the
  ORF magic numbers;
- HEIC and AVIF, PNG, WebP and JPEG XL files made at test time by heif-enc,
  avifenc, cwebp, cjxl and exiftool, holding the EXIF of camera files.

Each is copied with "shotmeta --anymake" into a fresh JPEG made by
ImageMagick. Then, as exiftool reads source and result:
- every EXIF, GPS and Interoperability tag arrives with the same value (the
  EXIF directory may gain the ISO speed, which must then be the one the
  MakerNote records);
- every tag exiftool decodes from the source's MakerNote it decodes from the
  result with the same value, unless the program said it left the
  MakerNote out (only for the makers listed in DROPPED, with the warning
  given there);
- `exiftool -validate` finds nothing in the result that it does not find in
  the source or in exiftool's own copy of the same EXIF;
and exiv2 reads the same EXIF, GPS, Interoperability and MakerNote values.

The table of the run is printed: maker, source kind, MakerNote kept or
dropped, tags compared. Exit 77 (skip) only when a tool or the fixtures are
missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

FIXTURES = Path(os.environ.get("FIXTURES_DIR", ""))
SAMPLES = Path(os.environ.get("SAMPLES_DIR", ""))
PROGRAM = Path(os.environ.get("PROJECT_BUILD_DIR", "build")) / "bin" / "shotmeta"
CONVERT = "/usr/bin/convert-im6.q16"
SKIP = 77

ISO_WARNING = "WARNING: Cannot find the ISO value.\nConsider running SHOTMETA with the --noisofix option.\n"
IFD0_KEPT = {"ImageDescription", "Make", "Model", "Orientation", "XResolution", "YResolution",
             "ResolutionUnit", "Software", "ModifyDate", "Artist", "YCbCrPositioning", "Copyright"}
COPIED_GROUPS = ("EXIF:ExifIFD", "EXIF:GPS", "EXIF:InteropIFD")

# MakerNotes left out, and the one warning that says so. GoPro's MakerNote
# is of a form exiftool does not know either ("Unrecognized MakerNotes").
DROPPED = {
    "GoPro": "WARNING: The MakerNote of 'GoPro' has a layout this program does not know; it is not copied.\n",
}
# MakerNote parts left out, the warning, and the tags exiftool then reads
# differently. None of the camera files here needs it any more: the data
# Casio's and Pentax's MakerNotes name behind their counted bytes (their
# preview images) are carried along.
LEFT_OUT = {}
# What exiftool shows in the MakerNotes group of a raw file but reads from
# elsewhere than the EXIF data: a CR3's timed metadata tracks and its CNCV
# and THMB boxes, an MRW's raw blocks.
NOT_EXIF = {
    "CR3": (("MakerNotes:Track",), {"MakerNotes:Canon:CompressorVersion", "MakerNotes:Canon:ThumbnailImage"}),
    "MRW": (("MakerNotes:MinoltaRaw:",), set()),
}
# Sources whose MakerNote is not carried (none now: a DNG's, kept in its
# DNGPrivateData, becomes the result's MakerNote).
NOT_CARRIED = set()

failures = []
# Source name -> the file exiftool and exiv2 read in its place.
ORACLE_FILE = {}


def fail(source, text):
    failures.append(f"{source}: {text}")


def exif_payload(jpeg):
    data = jpeg.read_bytes()
    pos = 2
    while pos + 4 <= len(data) and data[pos] == 0xFF:
        marker = data[pos + 1]
        if marker in (0xD9, 0xDA):
            return None
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        body = data[pos + 4:pos + 2 + length]
        if marker == 0xE1 and body[:6] == b"Exif\0\0":
            return body[6:]
        pos += 2 + length
    return None


def run(command, **kw):
    return subprocess.run([str(c) for c in command], capture_output=True, text=True, check=False, **kw)


def exiftool(files):
    out = run(["exiftool", "-j", "-G0:1", "-n", "-q", "-q"] + files)
    return {Path(item["SourceFile"]).name: item for item in json.loads(out.stdout or "[]")}


def validate(path):
    """exiftool's validation warnings, with the file format's name taken out
    (the same missing tag is "required JPEG" in the result and "required
    TIFF" in a source) and without the count line."""
    out = run(["exiftool", "-validate", "-warning", "-a", "-s3", path])
    found = set()
    for line in out.stdout.splitlines():
        line = line.strip()
        if not line or line == "OK" or line.split()[0].isdigit():
            continue
        for name in ("JPEG", "TIFF", "PNG", "WEBP", "HEIC", "AVIF", "JXL", "EXIF"):
            line = line.replace(f"required {name} ", "required ")
        found.add(line)
    return found


def group(tags, prefix):
    return {k[len(prefix) + 1:]: v for k, v in tags.items() if k.startswith(prefix + ":")}


def makernote_tags(tags):
    return {k: v for k, v in tags.items() if k.startswith("MakerNotes:")}


# exiftool shows where a preview or a raw file's image lies as a file
# offset; it moves with the data in front of it.
def is_file_position(key):
    return key.endswith(("Offset", "Start", "Offsets")) or key.endswith("MakerNoteOffset")


# exiv2's groups of IFD0, of the raw file's image directories and of the
# MakerNote's position; everything else of EXIF is compared.
EXIV2_NOT_COMPARED = ("Image", "Image2", "Image3", "Thumbnail", "SubImage", "SubThumb", "PanasonicRaw", "MakerNote")
# Directory pointers: offsets that move with the layout.
EXIV2_POINTERS = ("Exif.Photo.InteroperabilityTag", "Exif.Image.ExifTag", "Exif.Image.GPSTag",
                  "Exif.Photo.MakerNote")


def exiv2_values(path):
    """exiv2's EXIF values by key; a MakerNote value of type Undefined is
    left out, since it may hold a nested directory whose offsets move."""
    out = run(["exiv2", "-q", "-pa", "-b", path])
    lines = {}
    for line in out.stdout.splitlines():
        parts = line.split(None, 3)
        if len(parts) < 2 or not parts[0].startswith("Exif."):
            continue
        group_name = parts[0].split(".")[1]
        if group_name.startswith(EXIV2_NOT_COMPARED) or parts[0] in EXIV2_POINTERS or "Offset" in parts[0] \
                or parts[0].endswith("Start"):
            continue
        if group_name not in ("Photo", "GPSInfo", "Iop") and parts[1] == "Undefined":
            continue
        lines.setdefault(parts[0], line)
    return lines, out.returncode


def make_sources(work):
    """(path, maker, kind) of every source."""
    sources = []
    cameras = FIXTURES / "cameras"
    for jpeg in sorted(cameras.glob("*.jpg")):
        payload = exif_payload(jpeg)
        if payload is not None:
            cut = work / (jpeg.stem + ".cut.tif")
            cut.write_bytes(payload)
            sources.append((cut, jpeg.stem, "TIFF from camera JPEG"))
    for raw in sorted(cameras.glob("*")):
        if raw.suffix.lower() in (".cr3", ".raf", ".mrw", ".rw2", ".iiq"):
            sources.append((raw, raw.stem, raw.suffix.upper()[1:]))
    for tif in ("exiftool_Canon_CanonRaw.cr2", "exiftool_Canon_DNG.dng"):
        if (SAMPLES / "tiff" / tif).is_file():
            sources.append((SAMPLES / "tiff" / tif, tif.split("_")[1], tif.rsplit(".", 1)[1].upper()))
    # ORF: an Olympus TIFF structure with the magic numbers of the raw format.
    for stem, magic in (("Olympus2", b"IIRO"), ("OlympusE1", b"IIRS")):
        cut = work / (stem + ".cut.tif")
        if cut.is_file():
            orf = work / (stem + ".orf")
            orf.write_bytes(magic + cut.read_bytes()[4:])
            sources.append((orf, stem, "ORF " + magic.decode()))
    # Containers, from a picture ImageMagick makes and a camera's EXIF.
    picture = work / "picture.png"
    run([CONVERT, "-limit", "thread", "1", "-size", "64x48", "gradient:red-blue", picture])
    for stem in ("Canon", "FujiFilm", "Olympus2", "Panasonic", "Pentax", "Sony", "Apple"):
        cut = work / (stem + ".cut.tif")
        if not cut.is_file():
            continue
        made = []
        png = work / (stem + ".png")
        shutil.copyfile(picture, png)
        made.append((png, "PNG eXIf (exiftool)", None))
        webp = work / (stem + ".webp")
        run(["cwebp", "-quiet", picture, "-o", webp])
        made.append((webp, "WebP (cwebp, exiftool)", None))
        jxl = work / (stem + ".jxl")
        run(["cjxl", "--quiet", picture, jxl])
        made.append((jxl, "JPEG XL (cjxl, exiftool)", ["-m"]))
        heic = work / (stem + ".heic")
        run(["heif-enc", "-q", "60", picture, "-o", heic])
        made.append((heic, "HEIC (heif-enc, exiftool)", None))
        for path, kind, extra in made:
            result = run(["exiftool", "-q", "-q", "-overwrite_original"] + (extra or []) +
                         ["-tagsfromfile", cut, "-exif:all", path])
            if result.returncode != 0 or not path.is_file():
                fail(path.name, f"exiftool could not make it: {result.stderr.strip()}")
                continue
            sources.append((path, stem, kind))
        avif = work / (stem + ".avif")
        exif_file = work / (stem + ".exif")
        exif_file.write_bytes(b"Exif\0\0" + cut.read_bytes())
        result = run(["avifenc", "-j", "1", "--exif", exif_file, picture, avif])
        if result.returncode == 0:
            sources.append((avif, stem, "AVIF (avifenc)"))
        else:
            fail(avif.name, f"avifenc could not make it: {result.stderr.strip()}")
    # A JPEG XL that cjxl makes from a JPEG carrying the camera's EXIF: it
    # compresses the Exif box with Brotli, which exiftool 12.57 does not
    # read, so the JPEG it was made from (the same EXIF bytes) stands in for
    # it as exiftool's and exiv2's source (ORACLE_FILE).
    for stem in ("Canon", "Olympus2", "Pentax"):
        carrier = work / (stem + "-carrier.jpg")
        run([CONVERT, "-limit", "thread", "1", "-size", "64x48", "gradient:red-blue", carrier])
        run(["exiftool", "-q", "-q", "-overwrite_original", "-tagsfromfile", work / (stem + ".cut.tif"),
             "-exif:all", carrier])
        jxl = work / (stem + "-cjxl.jxl")
        if run(["cjxl", "--quiet", carrier, jxl]).returncode == 0 and b"brob" in jxl.read_bytes():
            sources.append((jxl, stem, "JPEG XL, Brotli (exiftool, cjxl)"))
            ORACLE_FILE[jxl.name] = carrier
        else:
            fail(jxl.name, "cjxl made no compressed Exif box")
    # A HEIC that heif-enc makes from a JPEG carrying the camera's EXIF.
    carrier = work / "Canon-carrier.jpg"
    run([CONVERT, "-limit", "thread", "1", "-size", "64x48", "gradient:red-blue", carrier])
    run(["exiftool", "-q", "-q", "-overwrite_original", "-tagsfromfile", work / "Canon.cut.tif", "-exif:all",
         carrier])
    heic = work / "Canon-from-jpeg.heic"
    if run(["heif-enc", "-q", "60", carrier, "-o", heic]).returncode == 0:
        sources.append((heic, "Canon", "HEIC (heif-enc from JPEG)"))
    return sources


def main():
    if not (FIXTURES / "cameras").is_dir():
        print("skipped: FIXTURES_DIR/cameras not present")
        return SKIP
    for tool in ("exiftool", "exiv2", "heif-enc", "avifenc", "cwebp", "cjxl", CONVERT):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} missing")
            return SKIP
    work = Path(tempfile.mkdtemp(prefix="shotmeta-anymake-"))
    try:
        return check(work)
    finally:
        shutil.rmtree(work)


def check(work):
    blank = work / "blank.jpg"
    run([CONVERT, "-limit", "thread", "1", "-size", "32x24", "xc:gray", blank])
    sources = make_sources(work)
    readable = {s.name: ORACLE_FILE.get(s.name, s) for s, _, _ in sources}
    by_stand_in = exiftool(list(readable.values()))
    src_tags = {name: by_stand_in.get(Path(path).name, {}) for name, path in readable.items()}
    rows = []
    results = {}
    for source, maker, kind in sources:
        dest = work / (source.name + ".out.jpg")
        shutil.copyfile(blank, dest)
        result = run([PROGRAM, "--anymake", source, dest])
        tags = src_tags.get(source.name, {})
        expected = DROPPED.get(maker, "") + (LEFT_OUT[maker][0] if maker in LEFT_OUT and
                                               "exiftool" not in kind else "")
        iso_missing = "EXIF:ExifIFD:ISO" not in tags
        if result.returncode != 0 or result.stderr not in (expected, expected + ISO_WARNING):
            fail(source.name, f"status {result.returncode}: {result.stderr!r}")
            continue
        if result.stderr.endswith(ISO_WARNING) and not iso_missing:
            fail(source.name, "ISO warning although the source has ISO")
        results[source.name] = (source, maker, kind, dest, maker in DROPPED, iso_missing)

    out_tags = exiftool([r[3] for r in results.values()])
    for name, (source, maker, kind, dest, dropped, iso_missing) in results.items():
        src, out = src_tags[name], out_tags.get(dest.name, {})
        compared = 0
        for g in COPIED_GROUPS:
            s, o = group(src, g), group(out, g)
            for tag, value in s.items():
                compared += 1
                if o.get(tag) != value:
                    fail(name, f"{g}:{tag} is {o.get(tag)!r}, source {value!r}")
            extra = set(o) - set(s) - ({"ISO"} if g == "EXIF:ExifIFD" and iso_missing else set())
            if extra:
                fail(name, f"{g} gained {sorted(extra)}")
        s0, o0 = group(src, "EXIF:IFD0"), group(out, "EXIF:IFD0")
        for tag, value in s0.items():
            if tag in IFD0_KEPT:
                compared += 1
                if o0.get(tag) != value:
                    fail(name, f"IFD0:{tag} is {o0.get(tag)!r}, source {value!r}")
        smn, omn = makernote_tags(src), makernote_tags(out)
        compared_mn = 0
        prefixes, names = NOT_EXIF.get(kind, ((), set()))
        smn = {k: v for k, v in smn.items() if not k.startswith(prefixes) and k not in names}
        left_out = LEFT_OUT.get(maker, ("", set()))[1]
        if kind in NOT_CARRIED:
            if omn:
                fail(name, "a MakerNote reached the result")
            rows.append((maker, kind, "not carried", compared, 0))
            continue
        if dropped:
            if omn:
                fail(name, "a dropped MakerNote reached the result")
        else:
            for tag, value in smn.items():
                if is_file_position(tag) or tag.rsplit(":", 1)[1] in left_out:
                    continue
                compared_mn += 1
                if omn.get(tag) != value:
                    fail(name, f"{tag} is {str(omn.get(tag))[:60]!r}, source {str(value)[:60]!r}")
        if iso_missing and "EXIF:ExifIFD:ISO" in out:
            # The ISO fix (checked on its own by iso_test.py): the speed the
            # MakerNote records, as exiftool decodes it.
            recorded = {v for k, v in smn.items() if k.endswith((":ISO", ":CameraISO", ":ProgramISO"))}
            if out["EXIF:ExifIFD:ISO"] not in recorded:
                fail(name, f"ISO {out['EXIF:ExifIFD:ISO']} added, the MakerNote records {sorted(map(str, recorded))}")
        # exiftool's own copy of the same EXIF: what a JPEG with this EXIF
        # is validated against.
        theirs = work / (source.name + ".exiftool.jpg")
        shutil.copyfile(blank, theirs)
        run(["exiftool", "-q", "-q", "-overwrite_original", "-tagsfromfile", readable[name], "-exif:all", theirs])
        origin = work / (maker + ".cut.tif")
        new = validate(dest) - validate(readable[name]) - validate(theirs) - (validate(origin) if origin.is_file() else set())
        # The program adds no EXIF field but the ISO speed: a field the
        # source lacks is missing from the result as well.
        new = {w for w in new if not (w.startswith("Missing required") and
                                      not any(k.endswith(":" + w.split()[-1]) for k in src))}
        if new:
            fail(name, f"exiftool -validate: {sorted(new)}")
        s_exiv2, s_status = exiv2_values(readable[name])
        o_exiv2, o_status = exiv2_values(dest)
        if o_status != 0:
            fail(name, f"exiv2 status {o_status}")
        for key, line in s_exiv2.items():
            if dropped and key.split(".")[1] not in ("Photo", "GPSInfo", "Iop"):
                continue
            if left_out and "Preview" in key:
                continue
            if o_exiv2.get(key) != line:
                fail(name, f"exiv2 {key}: {str(o_exiv2.get(key))[:80]!r}, source {line[:80]!r}")
        rows.append((maker, kind, "dropped" if dropped else ("kept" if smn else "none"), compared, compared_mn))

    print("Tags exiftool read the same from source and result: EXIF, GPS, Interoperability and IFD0; MakerNote")
    print(f"{'maker':<14} {'source':<34} {'MakerNote':<9} {'EXIF':>5} {'MakerNote':>9}")
    for maker, kind, note, compared, compared_mn in sorted(rows):
        print(f"{maker:<14} {kind:<34} {note:<9} {compared:>5} {compared_mn:>9}")
    for f in failures:
        print("FAIL", f)
    return 1 if failures or not rows else 0


if __name__ == "__main__":
    sys.exit(main())
