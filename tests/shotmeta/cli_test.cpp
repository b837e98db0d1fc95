// The built program against a table of cases: arguments, input files, the
// exact standard output and error, the exit status, and every file of the
// folder afterwards (the destination's new bytes, or all files unchanged and
// no temporary file left behind).
#include "jpeg_builder.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>

// The case table leaves the trailing fields of most rows at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using shotmeta_test::run_shotmeta;
using test_jpeg::bytes;
using test_jpeg::concat;
using test_jpeg::jpeg_builder;
using test_jpeg::text;
namespace fs = std::filesystem;

// Deterministic filler without 0xFF, so it never looks like a marker.
bytes filler(std::size_t n, unsigned seed) {
    // Starts as n zero bytes, so n = 0 gives an empty payload, and a given pair of n and seed
    // yields the same bytes on each call. The expected results rely on this: they call filler
    // again with the same arguments instead of sharing a variable.
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The remainder is at most 250 (0xFA), which keeps 0xFF out. Seed 1 starts 13, 20, 27. As
        // 251 is prime, the pattern repeats after 251 bytes, which does not divide the 16384-byte
        // copy chunk, so swapped or repeated chunks would show up in a comparison.
        b[i] = static_cast<unsigned char>((i * 7 + std::size_t{seed} * 13) % 251);
    }
    return b;
}

// Payload of a frame header without marker and length: 8-bit samples, 16 by 16 pixels, three
// components. The progressive file uses the same payload under marker 0xC2.
const bytes SOF0 = {8, 0, 16, 0, 16, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
// Scan header payload, again without marker and length: three components with their table
// selectors, then the spectral range 0 to 0x3F.
const bytes SOS_HEADER = {3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0};
// Entropy-coded data with a stuffed 0xFF 0x00, a restart marker and an
// APP1-looking pair: all of it must pass through untouched.
const bytes SCAN =
    concat({filler(40, 1), {0xFF, 0x00}, filler(9, 2), {0xFF, 0xD0}, filler(7, 3), {0xFF, 0xE1, 0x00, 0x10}});

// The two TIFF blocks differ in byte order and in maker, so a result that kept the destination's
// old EXIF data cannot be mistaken for one that received the source's.
const bytes TIFF_II = test_jpeg::tiff_with_make('I', "NIKON CORPORATION");
const bytes TIFF_MM = test_jpeg::tiff_with_make('M', "Cam");

// n must not be larger than b.size(), or the range runs past the end. n = 0 gives an empty vector,
// which the truncation tests use as the empty file.
bytes first_bytes(const bytes &b, std::size_t n) {
    return {b.begin(), b.begin() + static_cast<long>(n)};
}

// The EXIF segment every successful copy from SRC must start with.
bytes exif_segment(const bytes &tiff) {
    // No soi() here: the builder holds just the segment, so the bytes can be spliced in with raw()
    // or searched for inside a whole file.
    return jpeg_builder().app1_exif(tiff).data();
}

// Completes a file with frame header, table, scan and end marker. The table payload is filler, not
// a real Huffman table, so these files have JPEG structure but are not decodable pictures. The
// builder is taken by value; a caller can still append raw() bytes after the end marker, as DST
// does.
jpeg_builder tail(jpeg_builder b) {
    return b.segment(0xC0, SOF0).segment(0xC4, filler(28, 4)).sos(SOS_HEADER, SCAN).eoi();
}

// A source with JFIF and XMP in front of its EXIF segment.
const bytes SRC = tail(jpeg_builder()
                           .soi()
                           .app0_jfif()
                           .app1_xmp("<x:xmpmeta/>")
                           .app1_exif(TIFF_II)
                           .segment(0xDB, filler(65, 5)))
                      .data();

// A destination with every kind of segment before its scan: JFIF, an old
// EXIF, XMP (all to go), ICC and Photoshop (to stay), fill bytes, a TEM
// marker, a comment; trailing bytes after EOI.
const bytes DST = tail(jpeg_builder()
                           .soi()
                           .app0_jfif()
                           .app1_exif(TIFF_MM)
                           .app1_xmp("<old/>")
                           .segment(0xE2, concat({text("ICC_PROFILE"), filler(30, 6)}))
                           .segment(0xED, concat({text("Photoshop 3.0"), filler(12, 7)}))
                           .fill(2)
                           .segment(0xDB, filler(65, 8))
                           .marker(0x01)
                           .segment(0xFE, text("a comment")))
                      .raw(text("trailing"))
                      .data();

// The new EXIF segment stands directly after the start marker, whatever position the old one had.
// Besides JFIF, EXIF and XMP, the two fill bytes before the 0xDB segment are gone, while the TEM
// marker, which has no length field, stays in its place. The bytes after the end marker are kept.
const bytes DST_RESULT = tail(jpeg_builder()
                                  .soi()
                                  .raw(exif_segment(TIFF_II))
                                  .segment(0xE2, concat({text("ICC_PROFILE"), filler(30, 6)}))
                                  .segment(0xED, concat({text("Photoshop 3.0"), filler(12, 7)}))
                                  .segment(0xDB, filler(65, 8))
                                  .marker(0x01)
                                  .segment(0xFE, text("a comment")))
                             .raw(text("trailing"))
                             .data();

// Progressive: several scans with tables between them, and an APP1 after the
// first scan, which is image data territory and must stay.
const bytes PROGRESSIVE_SCANS = jpeg_builder()
                                    .sos(SOS_HEADER, filler(50, 9))
                                    .segment(0xC4, filler(20, 10))
                                    .app1_xmp("<after-scan/>")
                                    .sos(SOS_HEADER, filler(70, 11))
                                    .eoi()
                                    .data();
// One shared PROGRESSIVE_SCANS goes into both the input and the expected file, so the comparison
// demands that all bytes from the first scan on are identical, including the XMP segment between
// the scans.
const bytes PROGRESSIVE = jpeg_builder().soi().app0_jfif().segment(0xC2, SOF0).raw(PROGRESSIVE_SCANS).data();
const bytes PROGRESSIVE_RESULT =
    jpeg_builder().soi().raw(exif_segment(TIFF_II)).segment(0xC2, SOF0).raw(PROGRESSIVE_SCANS).data();

// Segments and scan data longer than the 16384-byte copy chunk.
const bytes BIG =
    tail(jpeg_builder().soi().app0_jfif().segment(0xE2, filler(65533, 12)).segment(0xFE, filler(16384, 13)))
        .raw(filler(50000, 14))
        .data();
// 65533 is the largest payload a segment can have, because the 16-bit length counts its own two
// bytes. It spans three full chunks plus 16381 bytes; the 0xFE payload of 16384 is exactly one
// chunk, and the 50000 trailing bytes are three chunks plus 848. Full, partial and exact chunk
// sizes are thus all covered.
const bytes BIG_RESULT = tail(jpeg_builder()
                                  .soi()
                                  .raw(exif_segment(TIFF_II))
                                  .segment(0xE2, filler(65533, 12))
                                  .segment(0xFE, filler(16384, 13)))
                             .raw(filler(50000, 14))
                             .data();

// A source whose first APP1 segments only look like EXIF (wrong signature,
// non-zero pad, unknown byte order, 43 instead of 42, too short) and that
// has a TEM marker between segments: the walk must skip each exactly.
const bytes LOOKALIKES =
    tail(jpeg_builder()
             .soi()
             .segment(0xE1, concat({text("Exig"), filler(20, 15)}))
             .segment(0xE1, concat({text("Exif"), {0, 1}, filler(20, 16)}))
             .segment(0xE1, concat({text(std::string_view("Exif\0\0MI", 8)), filler(20, 17)}))
             .marker(0x01)
             .segment(0xE1, concat({text(std::string_view("Exif\0\0MM\0+", 10)), filler(20, 18)}))
             .segment(0xE1, text(std::string_view("Exif\0\0MM\0*\0\0", 12)))
             .app1_exif(TIFF_MM)
             .app1_exif(TIFF_II))
        .data();
// Expects TIFF_MM: of the two genuine EXIF segments in LOOKALIKES the first one wins. The 0xDB
// filler has seed 8 because it comes from the destination, DST_PLAIN, not from the source.
const bytes LOOKALIKES_RESULT =
    tail(jpeg_builder().soi().raw(exif_segment(TIFF_MM)).segment(0xDB, filler(65, 8))).data();
// The smallest destination used for a successful copy, and also the source for the case without
// EXIF data. The start marker takes 2 bytes and the JFIF segment 18, so offset 20 is where the
// 0xDB segment begins; copy_shorter_than_destination depends on that offset and on the 2 bytes it
// skips for the start marker.
const bytes DST_PLAIN = tail(jpeg_builder().soi().app0_jfif().segment(0xDB, filler(65, 8))).data();

// The source's own EXIF segment, without its JFIF and XMP.
const bytes SRC_ON_ITSELF =
    tail(jpeg_builder().soi().raw(exif_segment(TIFF_II)).segment(0xDB, filler(65, 5))).data();

// Compared byte for byte with standard output, so a change to the program's help text, even in its
// spacing, has to be made here as well.
const std::string USAGE = "Usage:\n"
                          "  shotmeta --help\n"
                          "  shotmeta --version\n"
                          "  shotmeta source.jpg destination.jpg\n"
                          "      Copy the EXIF data from the source JPEG file\n"
                          "      to the destination JPEG file.\n"
                          "  shotmeta [options] source.nef destination.jpg\n"
                          "      options:\n"
                          "          --nomakernote    do not copy the MakerNote field\n"
                          "          --noisofix       do not fix the missing ISO field\n"
                          "          --anymake        accept raw files of any camera maker, and\n"
                          "                           HEIF, AVIF, PNG, WebP and JPEG XL photos\n"
                          "      Copy the EXIF data from the source NEF file\n"
                          "      (Nikon RAW file) to the destination JPEG file.\n"
                          "      Thumbnails are not copied.\n";

// SHOTMETA_VERSION has to be a string literal macro, since it is joined to its neighbours at
// compile time. The text begins with a fixed program name; one case runs the program under another
// name and still expects this text.
const std::string VERSION = "shotmeta " SHOTMETA_VERSION ", by the shotmeta developers.\n"
                            "Copies EXIF metadata from Nikon NEF raw files and from JPEG files\n"
                            "into JPEG files.\n"
                            "This is free software under the MIT License (see the file LICENSE); there is\n"
                            "NO warranty, to the extent permitted by law.\n"
                            "Home page: https://shotmeta.example.org/\n";

// Holds the program name as it appears when a case leaves argv0 empty. Cases that set argv0 spell
// the message out with the name they expect.
const std::string USAGE_ERROR = "Incorrect usage. Try 'shotmeta --help' for more information.\n";
const std::string OPTIONS_WARNING = "WARNING: command line options ignored in the JPEG to JPEG copy mode.\n";
// Begins with the closing quote of the file name, so a case writes the opening part up to the name
// and appends this: "Cannot read from file 'src.jpg" + END_OF_FILE. The constant must remain a
// std::string, as two plain literals cannot be added.
const std::string END_OF_FILE = "'.\nError: End of file is reached.\n";

// One file or folder to set up before the run, and also the reference for checking it afterwards.
// A folder must be listed before the files in it, because entries are created in list order.
struct file_spec {
    // Path relative to the scratch folder, with forward slashes. It is looked up among the names
    // that files_in reports, so it must be spelled the same way.
    std::string name;
    bytes data;
    // Set with chmod, so the umask has no influence. Folders need an explicit mode with search
    // permission, such as 0755 or 0555, as the default does not grant it.
    mode_t mode = 0644;
    // For a folder, data stays empty; files_in reports folders with empty bytes too, so they pass
    // through the same comparison as files.
    bool directory = false;
};

// Rows are filled by position, so inserting or reordering fields would shift the values in the
// table. New fields belong at the end, with a default that suits the existing rows.
struct cli_case {
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores, as GoogleTest requires.
    std::string name;
    std::vector<std::string> args;
    std::vector<file_spec> files;
    std::string out;
    std::string err; // "<temp>" stands for the name of the temporary file left behind
    int status = 0;
    std::string changed;            // the one file expected to change, if any
    // Read only for the file named in changed; with changed empty it has no effect.
    bytes changed_to;               // its bytes afterwards
    std::optional<bytes> left_temp; // a temporary file expected to remain, with these bytes
    bool without_root = false;      // permissions must apply, also when the tests run as root
    // The name the program is started under, left empty when it does not matter. The rows show
    // that the usage messages use the part after the last slash: "/opt/x/tool" gives 'tool', while
    // a backslash does not separate anything.
    std::string argv0;
};

// The default argument makes a fresh copy of SRC for each call, which is then moved into the row.
// Passing {} gives an empty file, not the default.
file_spec src(bytes data = SRC) {
    return {"src.jpg", std::move(data)};
}
file_spec dst(bytes data = DST) {
    return {"dst.jpg", std::move(data)};
}

// Built on the first call and kept for the whole run. The byte constants it copies are defined
// earlier in the same file, so they are initialised by then. Rows that expect an error leave
// changed empty, which makes the test demand that all their input files are unaltered.
const std::vector<cli_case> &cases() {
    static const std::vector<cli_case> all = {
        // ---- successful copies ------------------------------------------------
        {"copy_drops_app0_app1_keeps_rest",
         {"src.jpg", "dst.jpg"},
         {src(), dst()},
         "",
         "",
         0,
         "dst.jpg",
         DST_RESULT},
        {"copy_progressive",
         {"src.jpg", "p.jpg"},
         {src(), {"p.jpg", PROGRESSIVE}},
         "",
         "",
         0,
         "p.jpg",
         PROGRESSIVE_RESULT},
        {"copy_segments_longer_than_a_chunk",
         {"src.jpg", "b.jpg"},
         {src(), {"b.jpg", BIG}},
         "",
         "",
         0,
         "b.jpg",
         BIG_RESULT},
        {"copy_skips_exif_lookalikes_takes_first",
         {"src.jpg", "dst.jpg"},
         {src(LOOKALIKES), dst(DST_PLAIN)},
         "",
         "",
         0,
         "dst.jpg",
         LOOKALIKES_RESULT},
        // The destination is rewritten over its old bytes: a shorter result
        // must not keep the old file's tail.
        {"copy_shorter_than_destination",
         {"src.jpg", "dst.jpg"},
         {src(), dst(concat({jpeg_builder().soi().app1_xmp(std::string(20000, 'x')).data(),
                             bytes(DST_PLAIN.begin() + 2, DST_PLAIN.end())}))},
         "",
         "",
         0,
         "dst.jpg",
         jpeg_builder()
             .soi()
             .raw(exif_segment(TIFF_II))
             .raw(bytes(DST_PLAIN.begin() + 20, DST_PLAIN.end()))
             .data()},
        {"copy_onto_itself", {"a.jpg", "a.jpg"}, {{"a.jpg", SRC}}, "", "", 0, "a.jpg", SRC_ON_ITSELF},
        {"options_warned_in_jpeg_mode",
         {"--noisofix", "src.jpg", "dst.jpg"},
         {src(), dst()},
         "",
         OPTIONS_WARNING,
         0,
         "dst.jpg",
         DST_RESULT},
        {"repeated_options_one_warning",
         {"--nomakernote", "--noisofix", "--nomakernote", "src.jpg", "dst.jpg"},
         {src(), dst()},
         "",
         OPTIONS_WARNING,
         0,
         "dst.jpg",
         DST_RESULT},
        {"dash_names_after_first_file",
         {"-s.jpg", "--d.jpg"},
         {{"-s.jpg", SRC}, {"--d.jpg", DST}},
         "",
         "",
         0,
         "--d.jpg",
         DST_RESULT},

        // ---- command line ----------------------------------------------------
        {"help", {"--help"}, {}, USAGE, "", 0},
        {"help_stops_before_bad_option", {"--help", "--bogus", "x"}, {}, USAGE, "", 0},
        {"version", {"--version", "--bogus"}, {}, VERSION, "", 0},
        {"version_names_the_program_whatever_its_file",
         {"--version"},
         {},
         VERSION,
         "",
         0,
         "",
         {},
         std::nullopt,
         false,
         "/usr/local/bin/sm"},
        {"bad_option_before_help",
         {"--bogus", "--help"},
         {},
         "",
         "Incorrect option '--bogus'. Try 'shotmeta --help' for more information.\n",
         2},
        {"bare_dashes",
         {"--", "src.jpg", "dst.jpg"},
         {src(), dst()},
         "",
         "Incorrect option '--'. Try 'shotmeta --help' for more information.\n",
         2},
        {"options_are_case_sensitive",
         {"--Help"},
         {},
         "",
         "Incorrect option '--Help'. Try 'shotmeta --help' for more information.\n",
         2},
        {"no_arguments", {}, {}, "", USAGE_ERROR, 2},
        {"one_file", {"src.jpg"}, {src()}, "", USAGE_ERROR, 2},
        {"three_files", {"src.jpg", "dst.jpg", "x.jpg"}, {src(), dst()}, "", USAGE_ERROR, 2},
        {"option_after_files", {"src.jpg", "dst.jpg", "--noisofix"}, {src(), dst()}, "", USAGE_ERROR, 2},
        {"program_name_after_last_slash",
         {},
         {},
         "",
         "Incorrect usage. Try 'tool --help' for more information.\n",
         2,
         "",
         {},
         std::nullopt,
         false,
         "/opt/x/tool"},
        {"backslash_is_no_separator",
         {"--x"},
         {},
         "",
         "Incorrect option '--x'. Try 'a\\b --help' for more information.\n",
         2,
         "",
         {},
         std::nullopt,
         false,
         "a\\b"},

        // ---- source errors ---------------------------------------------------
        {"source_missing",
         {"none.jpg", "dst.jpg"},
         {dst()},
         "",
         "Cannot open file 'none.jpg' for reading.\nError: No such file or directory\n",
         2},
        {"source_is_a_directory",
         {"sub", "dst.jpg"},
         {{"sub", {}, 0755, true}, dst()},
         "",
         "Cannot read from file 'sub'.\nError: Is a directory\n",
         2},
        {"source_unreadable",
         {"src.jpg", "dst.jpg"},
         {{"src.jpg", SRC, 0000}, dst()},
         "",
         "Cannot open file 'src.jpg' for reading.\nError: Permission denied\n",
         2,
         "",
         {},
         std::nullopt,
         true},
        {"source_empty",
         {"src.jpg", "dst.jpg"},
         {src({}), dst()},
         "",
         "Cannot read from file 'src.jpg" + END_OF_FILE,
         2},
        {"source_text",
         {"notes.txt", "dst.jpg"},
         {{"notes.txt", text("just some words\n")}, dst()},
         "",
         "File 'notes.txt' is not a NEF, TIFF, or JPEG file.\n",
         2},
        {"source_tiff_header_not_42",
         {"t.tif", "dst.jpg"},
         {{"t.tif", {'M', 'M', 0, 43, 0, 0, 0, 8}}, dst()},
         "",
         "File 't.tif' is not a NEF, TIFF, or JPEG file.\n",
         2},
        {"source_tiff_header_cut",
         {"t.tif", "dst.jpg"},
         {{"t.tif", {'I', 'I'}}, dst()},
         "",
         "Cannot read from file 't.tif" + END_OF_FILE,
         2},
        {"source_no_marker_after_soi",
         {"src.jpg", "dst.jpg"},
         {src({0xFF, 0xD8, 0x00, 0xE1, 0, 4, 0, 0}), dst()},
         "",
         "JPEG file 'src.jpg' is corrupted.\n",
         2},
        {"source_length_1",
         {"src.jpg", "dst.jpg"},
         {src(jpeg_builder().soi().segment_with_length(0xE0, 1, {}).data()), dst()},
         "",
         "JPEG File 'src.jpg' is corrupted.\n",
         2},
        {"source_length_0",
         {"src.jpg", "dst.jpg"},
         {src(jpeg_builder().soi().segment_with_length(0xE1, 0, filler(20, 1)).data()), dst()},
         "",
         "JPEG File 'src.jpg' is corrupted.\n",
         2},
        {"source_without_exif",
         {"src.jpg", "dst.jpg"},
         {src(DST_PLAIN), dst()},
         "",
         "No EXIF data found in 'src.jpg'.\n",
         2},
        {"source_eoi_before_exif",
         {"src.jpg", "dst.jpg"},
         {src(jpeg_builder().soi().app0_jfif().eoi().data()), dst()},
         "",
         "No EXIF data found in 'src.jpg'.\n",
         2},
        {"source_cut_in_exif_payload",
         {"src.jpg", "dst.jpg"},
         {src(concat({jpeg_builder().soi().data(), first_bytes(exif_segment(TIFF_II), 30)})), dst()},
         "",
         "Cannot read from file 'src.jpg" + END_OF_FILE,
         2},
        {"source_cut_in_length",
         {"src.jpg", "dst.jpg"},
         {src({0xFF, 0xD8, 0xFF, 0xE1, 0x00}), dst()},
         "",
         "Cannot read from file 'src.jpg" + END_OF_FILE,
         2},
        {"source_skip_beyond_end",
         {"src.jpg", "dst.jpg"},
         {src(jpeg_builder().soi().segment_with_length(0xE2, 0x4000, filler(10, 1)).data()), dst()},
         "",
         "Cannot read from file 'src.jpg" + END_OF_FILE,
         2},

        // ---- destination errors (destination unchanged, no temporary file) ---
        {"destination_missing",
         {"src.jpg", "none.jpg"},
         {src()},
         "",
         "Cannot open file 'none.jpg' for reading.\nError: No such file or directory\n",
         2},
        {"destination_is_a_directory",
         {"src.jpg", "sub"},
         {src(), {"sub", {}, 0755, true}},
         "",
         "Cannot read from file 'sub'.\nError: Is a directory\n",
         2},
        {"destination_not_jpeg",
         {"src.jpg", "dst.jpg"},
         {src(), dst(text("GIF89a......"))},
         "",
         "File 'dst.jpg' is not a JPEG.\n",
         2},
        {"destination_without_image_data",
         {"src.jpg", "dst.jpg"},
         {src(), dst({0xFF, 0xD8, 0xFF, 0xD9})},
         "",
         "There is no image data in 'dst.jpg'.\n",
         2},
        {"destination_length_1",
         {"src.jpg", "dst.jpg"},
         {src(),
          dst(jpeg_builder().soi().segment(0xDB, filler(65, 1)).segment_with_length(0xC4, 1, {}).data())},
         "",
         "JPEG File 'dst.jpg' is corrupted.\n",
         2},
        {"destination_app0_length_0",
         {"src.jpg", "dst.jpg"},
         {src(), dst(jpeg_builder().soi().segment_with_length(0xE0, 0, filler(20, 1)).data())},
         "",
         "JPEG File 'dst.jpg' is corrupted.\n",
         2},
        {"destination_cut_in_segment",
         {"src.jpg", "dst.jpg"},
         {src(), dst(concat({jpeg_builder().soi().segment(0xDB, filler(65, 1)).data(),
                             {0xFF, 0xC4, 0x01, 0x00},
                             filler(30, 2)}))},
         "",
         "Cannot read from file 'dst.jpg" + END_OF_FILE,
         2},
        {"destination_cut_after_fill",
         {"src.jpg", "dst.jpg"},
         {src(), dst({0xFF, 0xD8, 0xFF, 0xFF})},
         "",
         "Cannot read from file 'dst.jpg" + END_OF_FILE,
         2},
        {"destination_in_read_only_folder",
         {"src.jpg", "ro/dst.jpg"},
         {src(), {"ro", {}, 0555, true}, {"ro/dst.jpg", DST}},
         "",
         "Cannot create temporary file 'ro/dst.jpg.XXXXXX'.\nError: Permission denied\n",
         2,
         "",
         {},
         std::nullopt,
         true},
        {"destination_under_a_file",
         {"src.jpg", "plain/dst.jpg"},
         {src(), {"plain", text("x")}},
         "",
         "Cannot create temporary file 'plain/dst.jpg.XXXXXX'.\nError: Not a directory\n",
         2},
        // The temporary file is complete when the destination turns out not to
        // be writable: it stays, holding the result.
        {"destination_not_writable",
         {"src.jpg", "dst.jpg"},
         {src(), {"dst.jpg", DST, 0444}},
         "",
         "Cannot open file dst.jpg for writing.\nError: Permission denied\n"
         "The complete result is in '<temp>'.\n",
         2,
         "",
         {},
         DST_RESULT,
         true},
    };
    return all;
}

// ctest shows the case's name, not its bytes.
void PrintTo(const cli_case &c, std::ostream *os) {
    *os << c.name;
}

// Holds no state: each case makes its own scratch folder inside the test body, so cases cannot see
// each other's files.
class cli : public testing::TestWithParam<cli_case> {};

// Takes a snapshot of the folder, subfolders included, keyed by relative path. Folders are entered
// as well, so an unexpected new folder would be noticed just like a file.
std::map<std::string, bytes> files_in(const fs::path &dir) {
    std::map<std::string, bytes> found;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        found[name] = entry.is_directory() ? bytes{} : shotmeta_test::read_file(entry.path());
    }
    return found;
}

// Sets up the files, runs the program once, then accounts for the folder's content: each listed
// file is compared and struck off, and what remains must be the expected temporary file or
// nothing.
TEST_P(cli, output_status_and_files) {
    const cli_case &c = GetParam();
    shotmeta_test::scratch_dir scratch;
    const fs::path &dir = scratch.path();
    for (const file_spec &f : c.files) {
        if (f.directory) {
            // Creates a single level, so the parent has to exist already.
            fs::create_directory(dir / f.name);
        } else {
            shotmeta_test::write_file(dir / f.name, f.data);
        }
    }
    // Modes last and innermost first, so a read-only folder can be filled.
    for (auto f = c.files.rbegin(); f != c.files.rend(); ++f) {
        // The reverse of the list order sets "ro/dst.jpg" before "ro". A failing chmod ends the
        // test, since the permission cases would mean nothing without the mode.
        ASSERT_EQ(chmod((dir / f->name).c_str(), f->mode), 0);
    }

    if (c.without_root) {
        // Open to all, in case the runner has to fall back to another user.
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    }
    const auto result = run_shotmeta(dir, c.args, {c.argv0, c.without_root});
    // These checks do not stop the test, so one failing run reports output, status and file
    // differences together.
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);

    // Not const, because entries are erased below as they are accounted for.
    auto after = files_in(dir);
    // A copy, because the placeholder may have to be replaced and the case itself is const.
    std::string expected_err = c.err;
    if (const auto at = expected_err.find("<temp>"); at != std::string::npos) {
        // The one file that is not among the case's files.
        for (const auto &[name, data] : after) {
            const bool listed = std::any_of(c.files.begin(), c.files.end(),
                                            [&](const file_spec &f) { return f.name == name; });
            // If there is no such file, the placeholder stays in the expected text and the
            // comparison of standard error fails, as it should.
            if (!listed) {
                // 6 is the length of "<temp>". Leaving the loop at once matters: after the
                // replacement, the position no longer points at a placeholder.
                expected_err.replace(at, 6, name);
                break;
            }
        }
    }
    // Compared only now because the name of the temporary file is not known before the folder has
    // been read.
    EXPECT_EQ(result.err, expected_err);
    for (const file_spec &f : c.files) {
        // Must come before the use of operator[], which would insert an empty entry for an absent
        // name; a vanished folder or empty file would then compare as equal.
        ASSERT_TRUE(after.count(f.name)) << f.name << " is gone";
        if (f.name == c.changed) {
            // EXPECT_TRUE on the comparison instead of EXPECT_EQ keeps a failure from printing
            // both byte vectors, which can exceed 100000 bytes in the BIG case.
            EXPECT_TRUE(after[f.name] == c.changed_to) << f.name << " has not the expected bytes";
        } else {
            EXPECT_TRUE(after[f.name] == f.data) << f.name << " was changed";
        }
        // Once all listed files are struck off, the map holds just what the run has added.
        after.erase(f.name);
    }
    if (c.left_temp) {
        // Has to stop the test on failure, as begin() of an empty map must not be dereferenced
        // below.
        ASSERT_EQ(after.size(), 1U) << "expected exactly one temporary file";
        // The six last characters vary from run to run, so the name is tested by its length, 8 + 6
        // = 14, and by its fixed beginning.
        EXPECT_EQ(after.begin()->first.size(), std::string("dst.jpg.XXXXXX").size());
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(after.begin()->first.rfind("dst.jpg.", 0), 0U);
        EXPECT_TRUE(after.begin()->second == *c.left_temp) << "the temporary file does not hold the result";
    } else {
        for (const auto &[name, data] : after) {
            // Adds one failure per leftover, so the report names all of them.
            ADD_FAILURE() << "left behind: " << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(shotmeta, cli, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<cli_case> &param_info) {
                             // Gives names such as
                             // shotmeta/cli.output_status_and_files/copy_progressive in place of a
                             // running number, so a single case can be picked with a filter.
                             return param_info.param.name;
                         });

} // namespace

namespace {

// Every truncation of a source and of a destination, run through the program:
// a cut before the data the copy needs ends with the end-of-file message,
// status 2, the destination untouched and no temporary file; a cut after it
// (the source's EXIF segment read whole, the destination's scan reached)
// succeeds, and the result is the full result cut at the same place.
class shotmeta_truncations : public testing::Test {
  protected:
    struct outcome {
        shotmeta_test::run_result result;
        bytes destination;
        // Counts all entries of the folder, the source and destination included, so 2 means that
        // no temporary file was left.
        std::size_t files = 0;
    };

    // Writes both files before each run, because a successful run has replaced the destination;
    // otherwise the next length would be tested against the previous result.
    outcome run(const bytes &source, const bytes &destination) {
        shotmeta_test::write_file(scratch.path() / "src.jpg", source);
        shotmeta_test::write_file(scratch.path() / "dst.jpg", destination);
        outcome o;
        o.result = run_shotmeta(scratch.path(), {"src.jpg", "dst.jpg"});
        o.destination = shotmeta_test::read_file(scratch.path() / "dst.jpg");
        // The entries are only counted, hence the unused variable.
        for ([[maybe_unused]] const auto &entry : fs::directory_iterator(scratch.path())) {
            ++o.files;
        }
        return o;
    }

    // Gives the offset just past the first occurrence: with FF D8 FF DA and FF DA it finds
    // position 2 and returns 4. The needle must occur, since without a match the result would lie
    // beyond the end of the haystack.
    static std::size_t end_of(const bytes &haystack, const bytes &needle) {
        const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
        return static_cast<std::size_t>(at - haystack.begin()) + needle.size();
    }

    // GoogleTest constructs the fixture anew for each test, so the two tests have separate
    // folders, while all lengths within one test share a folder.
    shotmeta_test::scratch_dir scratch;
};

TEST_F(shotmeta_truncations, of_the_source) {
    // Counts everything up to the end of the EXIF segment, including the JFIF and XMP segments in
    // front of it that have to be walked over.
    const std::size_t needed = end_of(SRC, exif_segment(TIFF_II));
    // Starts with the empty file and stops one byte short of the whole one, which the case table
    // covers.
    for (std::size_t n = 0; n < SRC.size(); ++n) {
        SCOPED_TRACE("source cut to " + std::to_string(n) + " bytes");
        const outcome o = run(first_bytes(SRC, n), DST);
        // The limit is exact: with n equal to needed the segment is complete and the copy
        // succeeds, although nothing follows it.
        if (n < needed) {
            // Assertions that stop are used because each length is a separate run of the program;
            // the first wrong length, named by the trace, is enough.
            ASSERT_EQ(o.result.status, 2);
            ASSERT_EQ(o.result.err, "Cannot read from file 'src.jpg" + END_OF_FILE);
            ASSERT_TRUE(o.destination == DST);
        } else {
            ASSERT_EQ(o.result.status, 0) << o.result.err;
            // Past the limit the result does not depend on n, because nothing behind the source's
            // EXIF segment is copied.
            ASSERT_TRUE(o.destination == DST_RESULT);
        }
        ASSERT_EQ(o.files, 2U);
    }
}

TEST_F(shotmeta_truncations, of_the_destination) {
    // The walk reads the start-of-scan marker and its length, then copies.
    const bytes sos = {0xFF, 0xDA};
    // The 2 stands for the length field after the marker. end_of takes the first match, so DST
    // must not contain FF DA ahead of its scan, or the limit would come out too low.
    const std::size_t needed = end_of(DST, sos) + 2;
    // All differences between DST and DST_RESULT lie before the scan, so from there on the two are
    // shifted by this constant. The subtraction is unsigned and needs DST to be the longer one,
    // which its dropped segments and fill bytes provide.
    const std::size_t dropped = DST.size() - DST_RESULT.size();
    for (std::size_t n = 0; n < DST.size(); ++n) {
        SCOPED_TRACE("destination cut to " + std::to_string(n) + " bytes");
        const bytes cut = first_bytes(DST, n);
        const outcome o = run(SRC, cut);
        if (n < needed) {
            ASSERT_EQ(o.result.status, 2);
            ASSERT_EQ(o.result.err, "Cannot read from file 'dst.jpg" + END_OF_FILE);
            // Compared with the cut file, not with DST, because the cut file is what the program
            // was given.
            ASSERT_TRUE(o.destination == cut);
        } else {
            ASSERT_EQ(o.result.status, 0) << o.result.err;
            // If dropped were 40, a destination cut to 300 bytes would have to give the first 260
            // bytes of the full result. The cut may fall in the scan, in the end marker or in the
            // trailing bytes: the program copies what is there and reports no error.
            ASSERT_TRUE(o.destination == first_bytes(DST_RESULT, n - dropped));
        }
        ASSERT_EQ(o.files, 2U);
    }
}

} // namespace
