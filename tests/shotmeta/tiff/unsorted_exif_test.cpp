// An EXIF directory whose entries are not sorted by tag, with the MakerNote
// behind a greater tag (cameras and editing tools do write such
// directories). The MakerNote must still be found: moved with its offsets
// when it is copied, left out under "--nomakernote", and read for the ISO
// speed. exiftool and exiv2 are the oracles: each must decode the same
// MakerNote values from the result as from the source.
#include "program_runner.h"
#include "tiff_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace tb = tiff_builder;
using shotmeta_test::read_file;
using shotmeta_test::run_command;
using shotmeta_test::run_shotmeta;
using shotmeta_test::scratch_dir;
using shotmeta_test::write_file;

// The MakerNote's directory in the tag table each layout is decoded with.
// Every table has values too long for the entry, stored at an offset: these
// read wrong when the MakerNote lands elsewhere without its offsets moved.
tb::directory nikon_main_directory(tb::order o) {
    return tb::directory_of({
        tb::value_entry(0x0001, 7, tb::text("0210")),          // MakerNoteVersion
        tb::value_entry(0x0002, 3, tb::shorts(o, {0, 400})),   // ISO
        tb::value_entry(0x0003, 2, tb::ascii("COLOR")),        // ColorMode
        tb::value_entry(0x0004, 2, tb::ascii("FINE   ")),      // Quality
        tb::value_entry(0x0005, 2, tb::ascii("AUTO        ")), // WhiteBalance
        tb::value_entry(0x0084, 5, tb::rationals(o, {{180, 10}, {700, 10}, {35, 10}, {45, 10}})), // Lens
    });
}

// The early Coolpix table: ISO only as a setting index (2 means ISO 160).
tb::directory nikon_type2_directory(tb::order o) {
    return tb::directory_of({
        tb::value_entry(0x0003, 3, tb::shorts(o, {2})),         // Quality
        tb::value_entry(0x0004, 3, tb::shorts(o, {1})),         // ColorMode
        tb::value_entry(0x0006, 3, tb::shorts(o, {2})),         // CCDSensitivity
        tb::value_entry(0x0008, 5, tb::rationals(o, {{7, 3}})), // Focus
        tb::value_entry(0x000A, 5, tb::rationals(o, {{3, 2}})), // DigitalZoom
    });
}

struct layout_case {
    const char *name;
    tb::makernote_form form;
    std::uint32_t iso; // the speed the MakerNote gives
};

const layout_case LAYOUTS[] = {
    {"bare_directory", tb::makernote_form::bare_ifd, 400},
    {"nikon_header_directory", tb::makernote_form::nikon_header_ifd, 160},
    {"embedded_tiff_header", tb::makernote_form::embedded_tiff, 400},
};

// A Nikon TIFF whose EXIF directory has ImageUniqueID (0xA420) and then the
// MakerNote (0x927C), then DateTimeOriginal (0x9003): out of order twice.
// No ISOSpeedRatings, so only the MakerNote can give the ISO speed.
tb::bytes unsorted_source(const layout_case &layout, tb::order o) {
    tb::tiff_file t(o);
    const int ifd0 = t.add_directory();
    const int exif = t.add_directory();
    t.ascii(ifd0, 0x010F, "NIKON CORPORATION").ascii(ifd0, 0x0110, "NIKON D70").pointer(ifd0, 0x8769, exif);
    t.rationals(exif, 0x829A, {{1, 250}});
    t.ascii(exif, 0xA420, "0123456789abcdef0123456789abcdef");
    // The embedded header is in the other byte order, so the check covers
    // a MakerNote that is not in the file's order.
    const tb::order inner = o == tb::order::ii ? tb::order::mm : tb::order::ii;
    const bool type2 = layout.form == tb::makernote_form::nikon_header_ifd;
    const tb::order dir_order = layout.form == tb::makernote_form::embedded_tiff ? inner : o;
    t.placed(exif, 0x927C,
             tb::makernote(layout.form, o,
                           type2 ? nikon_type2_directory(dir_order) : nikon_main_directory(dir_order),
                           inner));
    t.ascii(exif, 0x9003, "2021:04:05 06:07:08");
    return t.build();
}

std::string lines_starting_with(const std::string &text, const std::string &prefix) {
    std::istringstream in(text);
    std::string line, kept;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            kept += line + "\n";
        }
    }
    return kept;
}

// The MakerNote values as exiftool decodes them, one "[group] Name: value"
// line each (numbers as stored, not as prose; -a keeps the MakerNote ISO
// beside the EXIF one of the same name).
std::string exiftool_makernote(const std::filesystem::path &dir, const std::string &file) {
    const auto r =
        run_command({"exiftool", "-q", "-q", "-a", "-s", "-G1", "-n", "-MakerNotes:All", file}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The MakerNote values as exiv2 decodes them (its keys Exif.Nikon1/2/3.*).
std::string exiv2_makernote(const std::filesystem::path &dir, const std::string &file) {
    const auto r = run_command({"exiv2", "-q", "-pa", file}, dir);
    return lines_starting_with(r.out, "Exif.Nikon");
}

std::string exiftool_exif_iso(const std::filesystem::path &dir, const std::string &file) {
    const auto r = run_command({"exiftool", "-q", "-q", "-s3", "-n", "-ExifIFD:ISO", file}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

class shotmeta_unsorted_exif : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        destination_ = new tb::bytes;
        scratch_dir dir;
        const auto made = run_command(
            {"/usr/bin/convert-im6.q16", "-limit", "thread", "1", "-size", "16x16", "xc:gray", "dest.jpg"},
            dir.path());
        if (made.status == 0) {
            *destination_ = read_file(dir.path() / "dest.jpg");
        }
    }
    static void TearDownTestSuite() {
        delete destination_;
        destination_ = nullptr;
    }
    static tb::bytes *destination_;
};

tb::bytes *shotmeta_unsorted_exif::destination_ = nullptr;

TEST_F(shotmeta_unsorted_exif, makernote_behind_a_greater_tag_is_the_makernote_everywhere) {
    ASSERT_FALSE(destination_->empty()) << "ImageMagick could not make the destination JPEG";
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"--nomakernote"}, {"--noisofix"}, {"--nomakernote", "--noisofix"}};
    for (const layout_case &layout : LAYOUTS) {
        for (const tb::order o : {tb::order::ii, tb::order::mm}) {
            SCOPED_TRACE(std::string(layout.name) + (o == tb::order::ii ? " II" : " MM"));
            scratch_dir dir;
            write_file(dir.path() / "src.tif", unsorted_source(layout, o));
            const std::string source_exiftool = exiftool_makernote(dir.path(), "src.tif");
            const std::string source_exiv2 = exiv2_makernote(dir.path(), "src.tif");
            // The oracles must see the MakerNote's offset-based values in the
            // source, or the comparison below would prove nothing.
            // exiftool reads the "Nikon\0\1" table as little-endian whatever
            // the file's order, so a big-endian one is left to exiv2.
            const bool type2 = layout.form == tb::makernote_form::nikon_header_ifd;
            if (!type2 || o == tb::order::ii) {
                ASSERT_NE(source_exiftool.find(type2 ? "DigitalZoom                     : 1.5" : "FINE"),
                          std::string::npos)
                    << source_exiftool;
            }
            ASSERT_NE(source_exiv2.find(type2 ? "7/3" : "FINE"), std::string::npos) << source_exiv2;
            ASSERT_EQ(exiftool_exif_iso(dir.path(), "src.tif"), "");

            for (const auto &options : option_sets) {
                std::string label;
                for (const std::string &option : options) {
                    label += option + " ";
                }
                SCOPED_TRACE("options: " + label);
                const bool keep_note =
                    std::find(options.begin(), options.end(), "--nomakernote") == options.end();
                const bool fix_iso = std::find(options.begin(), options.end(), "--noisofix") == options.end();
                write_file(dir.path() / "dest.jpg", *destination_);
                std::vector<std::string> args = options;
                args.insert(args.end(), {"src.tif", "dest.jpg"});
                const auto result = run_shotmeta(dir.path(), args);
                ASSERT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.err, "");

                EXPECT_EQ(exiftool_makernote(dir.path(), "dest.jpg"), keep_note ? source_exiftool : "");
                EXPECT_EQ(exiv2_makernote(dir.path(), "dest.jpg"), keep_note ? source_exiv2 : "");
                EXPECT_EQ(exiftool_exif_iso(dir.path(), "dest.jpg"),
                          fix_iso ? std::to_string(layout.iso) + "\n" : "");
                const auto check = run_command({"exiv2", "-q", "-pt", "dest.jpg"}, dir.path());
                EXPECT_EQ(check.status, 0) << check.err;
            }
        }
    }
}

} // namespace
