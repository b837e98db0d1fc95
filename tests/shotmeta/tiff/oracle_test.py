#!/usr/bin/env python3
"""exiftool and exiv2 as oracles for the NEF/TIFF mode, on real camera files.

Sources: the NEF and the TIFFs of SAMPLES_DIR, and the TIFF structures cut
out of its camera JPEGs (the EXIF APP1 payload after "Exif\\0\\0" is a
complete TIFF file with real MakerNotes of all three Nikon layouts). Each
Nikon source is copied into a fresh JPEG made by ImageMagick; then, read by
exiftool from source and result:

- every EXIF, GPS and Interoperability tag of the source arrives with the
  same value, and the EXIF directory gains at most the ISO speed;
- IFD0 holds exactly the source's tags of the keep list plus the resolution
  and positioning fields that were missing, with the values they get;
- there is no IFD1 (no thumbnail);
- every MakerNote tag exiftool decodes from the source (all its MakerNotes
  groups: Nikon, PreviewIFD, NikonScan...) it decodes from the result with
  the same value, also where the source's MakerNote holds it beyond its
  byte count (raw converters and some cameras put values, the PreviewIFD
  and its image there). Only the preview's start differs, as it is a
  position; the preview image itself is compared byte for byte;
- exiv2 reads the same MakerNote values from the result as from the source,
  and the result without an error;
- exiftool -validate finds no warning in the result that it does not find
  in the source (the JPEG's own required tags aside).

Some sources name MakerNote data that cannot come along (a PreviewIFD
pointer to bytes that are no directory and run past the end of the file):
they copy with the WARNING line that names what was left out, and only
that entry is missing from the result.

TIFFs of other makers, and the few camera files with a directory this
program refuses (an empty GPS directory, an all-zero GPS entry), end with
their message and the destination untouched. The cut-out TIFFs go into a temporary folder; no sample bytes are
kept anywhere else.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# An unset SAMPLES_DIR must not become Path(""), which is the working folder.
SAMPLES = Path(os.environ["SAMPLES_DIR"]) if os.environ.get("SAMPLES_DIR") else None
SKIPPED = 77  # what ctest reports as skipped (SKIP_RETURN_CODE)
PROGRAM = Path(os.environ.get("PROJECT_BUILD_DIR", "build")) / "bin" / "shotmeta"
CONVERT = "/usr/bin/convert-im6.q16"

TOO_LARGE = ("The EXIF data block is too large, cannot copy it to a JPEG file.\n"
             "Consider running SHOTMETA with the --nomakernote option\n"
             "in order to reduce the size of the EXIF data block.\n")
ISO_WARNING = "WARNING: Cannot find the ISO value.\nConsider running SHOTMETA with the --noisofix option.\n"

# exiftool's names of the IFD0 fields that are copied.
IFD0_KEPT = {"ImageDescription", "Make", "Model", "Orientation", "XResolution", "YResolution",
             "ResolutionUnit", "Software", "ModifyDate", "Artist", "YCbCrPositioning", "Copyright"}
IFD0_ADDED = {"XResolution": 300, "YResolution": 300, "ResolutionUnit": 2, "YCbCrPositioning": 2}
COPIED_GROUPS = ("ExifIFD", "GPS", "InteropIFD")

# Camera files whose directories break the reader's rules, checked by hand
# with exiftool -v: the message each must end with.
REFUSED = {
    "mei_Nikon_D1X.cut.tif": "IFD entry with tag 0 has invalid type 0.\n",  # GPS entry of 12 zero bytes
    "mei_Nikon_E5700_icc.cut.tif": "Empty IFD structure encountered.\n",  # GPS directory, 0 entries
    "mei_Nikon_E995_iptc.cut.tif": "Empty IFD structure encountered.\n",  # GPS directory, 0 entries
}
TYPE_SIZE = [0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8]

# Sources whose MakerNote names data that cannot come along, checked by hand
# with exiftool -v3 (both PreviewIFD pointers name 8224 "entries" that run
# past the end of the file; exiftool calls them "Bad PreviewIFD directory"):
# the WARNING line each copies with, and the exiv2 keys that go with the
# entry left out.
LEFT_OUT = {
    "exifsamples_32-lens_data_D300_progressive.cut.tif":
        ("WARNING: MakerNote data left out, as it lies outside the source file: PreviewIFD (tag 0x0011).\n",
         {"Exif.Nikon3.Preview"}),
    "exifsamples_Nikon_COOLPIX_P1.cut.tif":
        ("WARNING: MakerNote data left out, as it lies outside the source file: PreviewIFD (tag 0x0011).\n",
         {"Exif.Nikon3.Preview"}),
}
# MakerNote tags that give a position in the file, not a value of the photo.
POSITIONS = {"[PreviewIFD] PreviewImageStart", "Exif.NikonPreview.JPEGInterchangeFormat"}

failures = []


def fail(source, text):
    failures.append(f"{source}: {text}")


def exif_payload(jpeg):
    """The bytes after "Exif\\0\\0" of the first EXIF APP1 segment, or None."""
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


def makernote_info(tiff):
    """The MakerNote's form and the tag ids of its first directory whose
    value reaches past the MakerNote's own bytes, from the source TIFF's raw
    structure; (None, set()) without a MakerNote. Those values must compare
    like all others: the count shows that the samples hold such values."""
    outer = "little" if tiff[:2] == b"II" else "big"

    def u16(at, order=outer):
        return int.from_bytes(tiff[at:at + 2], order)

    def u32(at, order=outer):
        return int.from_bytes(tiff[at:at + 4], order)

    def find(ifd, tag):
        return next((ifd + 2 + 12 * i for i in range(u16(ifd)) if u16(ifd + 2 + 12 * i) == tag), None)

    exif = find(u32(4), 0x8769)
    note = find(u32(exif + 8), 0x927C) if exif is not None else None
    if note is None:
        return None, set()
    start, size = u32(note + 8), u32(note + 4)
    blob = tiff[start:start + size]
    order, base = outer, 0  # offsets count from the outer TIFF header
    if blob[:6] != b"Nikon\0":
        form, directory = "bare directory", start
    elif blob[10:12] in (b"II", b"MM"):
        order = "little" if blob[10:12] == b"II" else "big"
        base = start + 10
        form, directory = "embedded TIFF header", base + u32(start + 14, order)
    else:
        form, directory = "Nikon header", start + 8
    over = set()
    for i in range(u16(directory, order)):
        e = directory + 2 + 12 * i
        kind, count = u16(e + 2, order), u32(e + 4, order)
        length = count * (TYPE_SIZE[kind] if kind < len(TYPE_SIZE) else 1)
        if length > 4 and base + u32(e + 8, order) + length > start + size:
            over.add(u16(e, order))
    return form, over


def makernote_extent(tiff):
    """The MakerNote's form, its bytes (as counted) and how many of the data
    its directories name lie beyond them: the values of its own directory,
    the PreviewIFD (0x0011) and NikonScanIFD (0x0E10) with their values, and
    the PreviewIFD's image. Written apart from the program, from the layouts
    as readers know them; (None, b"", 0) without a MakerNote."""
    outer = "little" if tiff[:2] == b"II" else "big"

    def u(at, n, order):
        return int.from_bytes(tiff[at:at + n], order)

    def find(ifd, tag):
        return next((ifd + 2 + 12 * i for i in range(u(ifd, 2, outer)) if u(ifd + 2 + 12 * i, 2, outer) == tag), None)

    exif = find(u(4, 4, outer), 0x8769)
    note = find(u(exif + 8, 4, outer), 0x927C) if exif is not None else None
    if note is None:
        return None, b"", 0
    start, size = u(note + 8, 4, outer), u(note + 4, 4, outer)
    blob = tiff[start:start + size]
    order, base = outer, 0
    if blob[:6] != b"Nikon\0":
        form, directory = "bare directory", start
    elif blob[10:12] in (b"II", b"MM"):
        order = "little" if blob[10:12] == b"II" else "big"
        base = start + 10
        form, directory = "embedded TIFF header", base + u(start + 14, 4, order)
    else:
        form, directory = "Nikon header", start + 8
    outside = 0

    def past(at, length):
        return at < start or at + length > start + size

    def walk(ifd, nested):
        nonlocal outside
        n = u(ifd, 2, order)
        if nested and past(ifd, 2 + 12 * n + 4):
            outside += 1
        pair = {}
        for i in range(n):
            e = ifd + 2 + 12 * i
            tag, kind, count, value = u(e, 2, order), u(e + 2, 2, order), u(e + 4, 4, order), u(e + 8, 4, order)
            length = count * (TYPE_SIZE[kind] if kind < len(TYPE_SIZE) else 0)
            if not nested and tag in (0x0011, 0x0E10) and kind in (4, 13) and count == 1:
                if base + value + 2 <= len(tiff):
                    walk(base + value, True)
                else:
                    outside += 1
            elif length > 4 and past(base + value, length):
                outside += 1
            if nested and tag in (0x0201, 0x0202) and count == 1:
                pair[tag] = value
        if 0x0201 in pair and pair.get(0x0202) and past(base + pair[0x0201], pair[0x0202]):
            outside += 1

    walk(directory, False)
    return form, blob, outside


def exiftool(files):
    """exiftool's tags of each file, keyed by file name: {tag: (id, value)}."""
    run = subprocess.run(["exiftool", "-j", "-G1", "-n", "-D", "-q", "-q"] + [str(f) for f in files],
                         capture_output=True, text=True, check=False)
    result = {}
    for item in json.loads(run.stdout):
        tags = {}
        for key, value in item.items():
            if isinstance(value, dict) and "val" in value:
                tags[key] = (value.get("id"), value["val"])
            else:
                tags[key] = (None, value)
        result[Path(item["SourceFile"]).name] = tags
    return result


def group(tags, name, with_id=False):
    prefix = name + ":"
    return {k[len(prefix):]: (v if with_id else v[1]) for k, v in tags.items() if k.startswith(prefix)}


def makernote_groups(tags):
    return sorted({k.split(":")[0] for k in tags if k.startswith("Nikon")})


def makernote_lines(files):
    """exiftool's MakerNotes group of each file, as "[Group1] Tag: value"
    lines (-n, -a), keyed by file name; positions left out."""
    run = subprocess.run(["exiftool", "-q", "-q", "-a", "-s", "-G1", "-n", "-MakerNotes:all"] + [str(f) for f in files],
                         capture_output=True, text=True, check=False)
    result, current = {}, None
    if len(files) == 1:
        current = result.setdefault(Path(files[0]).name, [])
    for line in run.stdout.splitlines():
        if line.startswith("======== "):
            current = result.setdefault(Path(line[9:]).name, [])
        elif line.startswith("[") and current is not None:
            group_name, rest = line.split("]", 1)
            tag, _, value = rest.partition(":")
            key = f"{group_name}] {tag.strip()}"
            if key not in POSITIONS:
                current.append(f"{key}: {value.strip()}")
    return result


def preview(file):
    return subprocess.run(["exiftool", "-b", "-PreviewImage", str(file)], capture_output=True, check=False).stdout


def exiv2_makernote(file):
    run = subprocess.run(["exiv2", "-q", "-pa", str(file)], capture_output=True, text=True, check=False)
    lines = {}
    for line in run.stdout.splitlines():
        key = line.split(" ", 1)[0]
        if key.startswith("Exif.Nikon") and key not in POSITIONS:
            lines.setdefault(key, []).append(line)
    return lines


def validate_warnings(file):
    """exiftool -validate's warnings, with the container's part of each path
    ("TIFF-" or "JPEG-APP1-") taken out."""
    run = subprocess.run(["exiftool", "-q", "-q", "-a", "-s3", "-validate", "-warning", str(file)],
                         capture_output=True, text=True, check=False)
    lines = run.stdout.splitlines()[1:]
    return {line.replace(" at TIFF-", " at ").replace(" at JPEG-APP1-", " at ") for line in lines}


def compare_makernote(name, source, dest, left_out_keys):
    src, out = makernote_lines([source])[source.name], makernote_lines([dest])[dest.name]
    for line in sorted(set(src) - set(out)):
        fail(name, f"MakerNote value missing or changed: {line}")
    for line in sorted(set(out) - set(src)):
        fail(name, f"MakerNote value not in the source: {line}")
    if preview(source) != preview(dest):
        fail(name, "the MakerNote's preview image differs")
    src2, out2 = exiv2_makernote(source), exiv2_makernote(dest)
    for key in sorted(set(src2) | set(out2)):
        if key in left_out_keys:
            if key in out2:
                fail(name, f"exiv2 still reads {key}, which was left out")
        elif src2.get(key) != out2.get(key):
            fail(name, f"exiv2 reads {out2.get(key)}, source {src2.get(key)}")
    new = {w for w in validate_warnings(dest) - validate_warnings(source)
           if not w.startswith("Missing required JPEG")}
    if new:
        fail(name, f"new exiftool -validate warnings: {sorted(new)}")
    return len(src)


def compare(name, src, out, iso_added, overruns):
    for g in COPIED_GROUPS:
        s, o = group(src, g), group(out, g)
        for tag, value in s.items():
            if tag not in o:
                fail(name, f"{g}:{tag} is missing")
            elif o[tag] != value:
                fail(name, f"{g}:{tag} is {o[tag]!r}, source {value!r}")
        extra = set(o) - set(s)
        allowed = {"ISO"} if (g == "ExifIFD" and iso_added) else set()
        if extra - allowed:
            fail(name, f"{g} gained {sorted(extra - allowed)}")

    s0, o0 = group(src, "IFD0"), group(out, "IFD0")
    expected = {k: v for k, v in s0.items() if k in IFD0_KEPT}
    for tag, value in IFD0_ADDED.items():
        expected.setdefault(tag, value)
    if o0 != expected:
        fail(name, f"IFD0 is {sorted(o0.items())}, expected {sorted(expected.items())}")
    if group(out, "IFD1"):
        fail(name, "the result has an IFD1")

    for g in makernote_groups(src):
        s, o = group(src, g, True), group(out, g)
        for tag, (tag_id, value) in s.items():
            if o.get(tag) != value:
                fail(name, f"MakerNote {g}:{tag} is {o.get(tag)!r}, source {value!r}")


def main():
    if SAMPLES is None or not SAMPLES.is_dir():
        print(f"skipped: SAMPLES_DIR ({SAMPLES}) is not a folder")
        return SKIPPED
    for tool in ("exiftool", "exiv2", CONVERT):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} missing")
            return SKIPPED
    work = Path(tempfile.mkdtemp(prefix="smtiff-oracle-"))
    try:
        return run(work)
    finally:
        shutil.rmtree(work)


def run(work):
    blank = work / "blank.jpg"
    subprocess.run([CONVERT, "-limit", "thread", "1", "-size", "32x24", "xc:gray", str(blank)], check=True)

    sources = [SAMPLES / "nef" / "exiftool_Nikon_D70.nef"]
    sources += sorted((SAMPLES / "tiff").glob("*"))
    for jpeg in sorted((SAMPLES / "jpeg").glob("*")) + sorted((SAMPLES / "nef").glob("*")):
        payload = exif_payload(jpeg)
        if payload is not None:
            cut = work / (jpeg.stem + ".cut.tif")
            cut.write_bytes(payload)
            sources.append(cut)
    sources = [s for s in sources if s.exists()]
    src_tags = exiftool(sources)

    outputs = {}
    layouts = set()
    for source in sources:
        tags = src_tags[source.name]
        make = str(tags.get("IFD0:Make", (None, ""))[1])
        dest = work / (source.name + ".jpg")
        shutil.copyfile(blank, dest)
        run = subprocess.run([str(PROGRAM), str(source), str(dest)], capture_output=True, text=True,
                             check=False)
        if not make.upper().startswith("NIKON"):
            if (run.returncode != 2 or "was not produced by a Nikon camera" not in run.stderr
                    or dest.read_bytes() != blank.read_bytes()):
                fail(source.name, f"a {make!r} source gave status {run.returncode}: {run.stderr!r}")
            continue
        if source.name in REFUSED:
            if (run.returncode, run.stderr) != (2, REFUSED[source.name]) or dest.read_bytes() != blank.read_bytes():
                fail(source.name, f"status {run.returncode}: {run.stderr!r}, expected the refusal")
            continue
        options = []
        if run.returncode == 2 and run.stderr == TOO_LARGE:
            # Camera JPEGs at the segment limit: the MakerNote holds a preview.
            options = ["--nomakernote"]
            print(f"{source.name}: block too large, copied with --nomakernote")
            run = subprocess.run([str(PROGRAM)] + options + [str(source), str(dest)], capture_output=True,
                                 text=True, check=False)
        iso_missing = "ExifIFD:ISO" not in tags
        iso_err = ISO_WARNING if iso_missing and run.stderr.startswith(ISO_WARNING) else ""
        expected_err = iso_err + ("" if options else LEFT_OUT.get(source.name, ("", set()))[0])
        if run.returncode != 0 or run.stderr != expected_err:
            fail(source.name, f"status {run.returncode}: {run.stderr!r}")
            continue
        outputs[source.name] = (dest, options, iso_missing and iso_err == "",
                                makernote_info(source.read_bytes()))
        check = subprocess.run(["exiv2", "-q", "-pa", str(dest)], capture_output=True, text=True, check=False)
        if check.returncode != 0 or "Error" in check.stderr:
            fail(source.name, f"exiv2 status {check.returncode}: {check.stderr.strip()}")

    out_tags = exiftool([dest for dest, _, _, _ in outputs.values()])
    past, compared, within, beyond = 0, 0, 0, 0
    by_name = {s.name: s for s in sources}
    for name, (dest, options, iso_added, (form, overruns)) in outputs.items():
        src, out = src_tags[name], out_tags[dest.name]
        if options:
            src = {k: v for k, v in src.items() if not k.startswith("Nikon")}
            if makernote_groups(out):
                fail(name, "the MakerNote was written despite --nomakernote")
        else:
            layouts.add(form)
            past += len(overruns)
            compared += compare_makernote(name, by_name[name], dest, LEFT_OUT.get(name, ("", set()))[1])
            # A MakerNote whose data all lie within its count keeps its
            # count; one with its own TIFF header keeps every byte.
            note_form, note, outside = makernote_extent(by_name[name].read_bytes())
            _, new_note, _ = makernote_extent(exif_payload(dest))
            if outside == 0:
                within += 1
                if len(new_note) != len(note):
                    fail(name, f"the MakerNote's count changed from {len(note)} to {len(new_note)}")
                elif note_form == "embedded TIFF header" and new_note != note:
                    fail(name, "the MakerNote with its own TIFF header changed")
            else:
                beyond += 1
                if len(new_note) <= len(note) and name not in LEFT_OUT:
                    fail(name, f"the MakerNote names {outside} data beyond its count, but did not grow")
        compare(name, src, out, iso_added, overruns)

    print(f"{len(outputs)} Nikon sources copied; MakerNote forms: {sorted(str(f) for f in layouts)}; "
          f"{compared} MakerNote values compared, {past} of the first directories' past their count; "
          f"{within} MakerNotes with all data within their count, {beyond} with data beyond it")
    if past == 0 or beyond == 0 or within == 0:
        fail("samples", "the samples lack MakerNotes with data within or past their count")
    if not {"bare directory", "Nikon header", "embedded TIFF header"} <= layouts:
        fail("samples", "not every MakerNote form was copied")
    for g in COPIED_GROUPS:
        if not any(group(src_tags[name], g) for name in outputs):
            fail("samples", f"no copied source had {g} tags to compare")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def cut_seeds(folder):
    """Fuzz seeds: the TIFF structures of a few camera JPEGs, one of each
    MakerNote form and byte order, cut into a folder of the build."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    names = ["exiv2_nikon_e990.jpg", "exiv2_nikon_e950.jpg", "exiftool_NikonD2Hs.jpg",
             "exifsamples_Nikon_COOLPIX_P1.jpg", "exifsamples_87_OSError_D70s_mixed_bo.jpg",
             # data past the MakerNote's count: NEFBitDepth and NikonScanIFD; a PreviewIFD image
             "exifsamples_gps_DSCN0010_P6000.jpg", "mei_Nikon_E5000.jpg"]
    if SAMPLES is None:
        return 0  # no samples: the replay runs on the checked-in seeds alone
    for name in names:
        jpeg = SAMPLES / "jpeg" / name
        payload = exif_payload(jpeg) if jpeg.is_file() else None
        if payload is not None:
            (folder / (jpeg.stem + ".tif")).write_bytes(payload)
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--cut-seeds":
        sys.exit(cut_seeds(sys.argv[2]))
    sys.exit(main())
