// MakerNotes whose data lie beyond their declared byte count, as cameras and
// raw converters write them: the last value of the MakerNote's directory, or
// a nested PreviewIFD with its values and image, stand behind the counted
// bytes, with other EXIF data (a UserComment) after them in the source.
//
// Built for each of the three Nikon layouts and both byte orders, copied by
// the program, and read back three ways: by a small reader here that follows
// every offset of the MakerNote's directories (values, the nested directory,
// the image) in source and result; by exiftool; and by exiv2. Every value
// must read the same, or, where the program must leave something out (the
// image has no room in the segment; the nested directory lies beyond the
// file), be absent with its one WARNING line while the rest reads the same.
#include "program_runner.h"
#include "tiff_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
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

enum class shape {
    value_past_count,       // the directory's last value lies behind the count
    directory_past_count,   // PreviewIFD, its values and its image behind the count
    image_elsewhere,        // PreviewIFD behind the count, its image far before the MakerNote
    image_without_room,     // PreviewIFD behind the count, its image too large for the segment
    directory_outside_file, // the PreviewIFD pointer names bytes beyond the end of the file
};

struct extent_case {
    const char *name;
    shape what;
    std::size_t image_size;   // 0: the small JPEG as it is; else grown to this size
    std::size_t comment_size; // the UserComment's spaces
    const char *warning;      // the program's one line about what it left out
};

const extent_case CASES[] = {
    {"value_past_count", shape::value_past_count, 0, 36, ""},
    {"directory_past_count", shape::directory_past_count, 0, 36, ""},
    {"image_elsewhere", shape::image_elsewhere, 0, 36, ""},
    // Fits the segment alone, but not beside the rest of the EXIF data.
    {"image_without_room", shape::image_without_room, 64000, 2000,
     "WARNING: MakerNote data left out, as it does not fit in the EXIF segment: "
     "PreviewImage (tags 0x0201 and 0x0202, 64000 bytes).\n"},
    // Larger than any segment: never read.
    {"image_larger_than_a_segment", shape::image_without_room, 70000, 36,
     "WARNING: MakerNote data left out, as it does not fit in the EXIF segment: "
     "PreviewImage (tags 0x0201 and 0x0202, 70000 bytes).\n"},
    {"directory_outside_file", shape::directory_outside_file, 0, 36,
     "WARNING: MakerNote data left out, as it lies outside the source file: PreviewIFD (tag 0x0011).\n"},
};

struct layout {
    const char *name;
    tb::makernote_form form;
    std::uint32_t directory_at; // in the MakerNote
};

const layout LAYOUTS[] = {
    {"bare", tb::makernote_form::bare_ifd, 0},
    {"nikon_header", tb::makernote_form::nikon_header_ifd, 8},
    {"embedded_tiff", tb::makernote_form::embedded_tiff, 18},
};

constexpr std::uint32_t PREVIEW_TAG = 0x0011;
constexpr std::uint32_t NOT_IN_FILE = 0x00FFFF00;

// Position x of the MakerNote (which stands at source offset note_at) as its
// offsets give it.
std::uint32_t frame(const layout &l, std::uint32_t note_at, std::uint32_t x) {
    return l.form == tb::makernote_form::embedded_tiff ? x - 10 : note_at + x;
}

// The MakerNote's own directory in the tag table each layout is decoded with
// (the early Coolpix table for "Nikon\0" with a directory at byte 8); its
// last entry has the last out-of-line value. preview: its PreviewIFD entry's
// value.
tb::directory main_directory(const layout &l, tb::order o, std::optional<std::uint32_t> preview) {
    std::vector<tb::entry> e;
    if (l.form == tb::makernote_form::nikon_header_ifd) {
        e = {tb::value_entry(0x0003, 3, tb::shorts(o, {2})),          // Quality
             tb::value_entry(0x0004, 3, tb::shorts(o, {1})),          // ColorMode
             tb::value_entry(0x0006, 3, tb::shorts(o, {2})),          // CCDSensitivity
             tb::value_entry(0x0008, 5, tb::rationals(o, {{7, 3}})),  // Focus
             tb::value_entry(0x000A, 5, tb::rationals(o, {{3, 2}}))}; // DigitalZoom
    } else {
        e = {tb::value_entry(0x0001, 7, tb::text("0210")),        // MakerNoteVersion
             tb::value_entry(0x0002, 3, tb::shorts(o, {0, 400})), // ISO
             tb::value_entry(0x0004, 2, tb::ascii("FINE   "))};   // Quality
    }
    if (preview) {
        e.push_back(tb::value_entry(PREVIEW_TAG, 4, tb::longs(o, {*preview})));
    }
    if (l.form != tb::makernote_form::nikon_header_ifd) {
        e.push_back(tb::value_entry(0x0E22, 3, tb::shorts(o, {12, 0, 0, 0}))); // NEFBitDepth
    }
    std::sort(e.begin(), e.end(), [](const tb::entry &a, const tb::entry &b) { return a.tag < b.tag; });
    return tb::directory_of(std::move(e));
}

tb::directory preview_directory(tb::order o, std::uint32_t start, std::uint32_t length) {
    return tb::directory_of({
        tb::value_entry(0x0103, 3, tb::shorts(o, {6})),           // Compression
        tb::value_entry(0x011A, 5, tb::rationals(o, {{300, 1}})), // XResolution
        tb::value_entry(0x011B, 5, tb::rationals(o, {{300, 1}})), // YResolution
        tb::value_entry(0x0128, 3, tb::shorts(o, {2})),           // ResolutionUnit
        tb::value_entry(0x0201, 4, tb::longs(o, {start})),        // PreviewImageStart
        tb::value_entry(0x0202, 4, tb::longs(o, {length})),       // PreviewImageLength
        tb::value_entry(0x0213, 3, tb::shorts(o, {2})),           // YCbCrPositioning
    });
}

// The MakerNote's bytes for the case, laid out for source offset note_at,
// and its declared count. image_at: where the image stands in the source
// when it is not inside the MakerNote.
std::pair<tb::bytes, std::uint32_t> makernote_bytes(const layout &l, const extent_case &c, tb::order o,
                                                    const tb::bytes &image, std::uint32_t note_at,
                                                    std::uint32_t image_at) {
    tb::bytes b;
    if (l.form == tb::makernote_form::nikon_header_ifd) {
        b = tb::text(std::string("Nikon\0\x01\x00", 8));
    } else if (l.form == tb::makernote_form::embedded_tiff) {
        b = tb::text(std::string("Nikon\0\x02\x10\x00\x00", 10));
        tb::append_u16(b, tb::order::mm, static_cast<std::uint32_t>(o));
        tb::append_u16(b, o, 42);
        tb::append_u32(b, o, 8);
    }
    const bool preview = c.what != shape::value_past_count;
    // Directory sizes do not depend on the values, so a first encoding
    // gives the positions.
    const std::size_t main_size =
        tb::encode_directory(
            o, main_directory(l, o, preview ? std::optional<std::uint32_t>(0) : std::nullopt), 0)
            .size();
    const auto preview_at = static_cast<std::uint32_t>(l.directory_at + main_size);
    const std::size_t preview_size = tb::encode_directory(o, preview_directory(o, 0, 0), 0).size();
    const auto image_in_note = static_cast<std::uint32_t>(preview_at + preview_size);

    std::optional<std::uint32_t> pointer;
    if (preview) {
        pointer = c.what == shape::directory_outside_file ? frame(l, note_at, NOT_IN_FILE)
                                                          : frame(l, note_at, preview_at);
    }
    const tb::bytes own =
        tb::encode_directory(o, main_directory(l, o, pointer), frame(l, note_at, l.directory_at));
    b.insert(b.end(), own.begin(), own.end());
    if (preview && c.what != shape::directory_outside_file) {
        const std::uint32_t start =
            c.what == shape::image_elsewhere
                ? (l.form == tb::makernote_form::embedded_tiff ? image_at - note_at - 10 : image_at)
                : frame(l, note_at, image_in_note);
        const tb::bytes p =
            tb::encode_directory(o, preview_directory(o, start, static_cast<std::uint32_t>(image.size())),
                                 frame(l, note_at, preview_at));
        b.insert(b.end(), p.begin(), p.end());
        if (c.what != shape::image_elsewhere) {
            b.insert(b.end(), image.begin(), image.end());
        }
    }
    const auto own_end = static_cast<std::uint32_t>(l.directory_at + own.size());
    return {b, c.what == shape::value_past_count ? own_end - 8 : own_end};
}

// A Nikon TIFF: IFD0 with Make, Model and a dropped field that holds the
// image where it lies apart; EXIF with the MakerNote and a UserComment
// behind it, which the old copy read in place of the values past the count.
tb::bytes nikon_source(const layout &l, const extent_case &c, tb::order o, const tb::bytes &image) {
    const auto build = [&](std::uint32_t image_at) {
        tb::tiff_file t(o);
        const int ifd0 = t.add_directory(), exif = t.add_directory();
        t.ascii(ifd0, 0x010F, "NIKON").ascii(ifd0, 0x0110, "NIKON D70");
        t.undefined(ifd0, 0x02BC, c.what == shape::image_elsewhere ? image : tb::text("<x/>"));
        t.pointer(ifd0, 0x8769, exif);
        t.rationals(exif, 0x829A, {{1, 250}});
        t.shorts(exif, 0x8827, {400});
        tb::entry note = tb::placed_entry(0x927C, [&, image_at](std::uint32_t at) {
            return makernote_bytes(l, c, o, image, at, image_at).first;
        });
        note.count = makernote_bytes(l, c, o, image, 0, image_at).second;
        t.add(exif, std::move(note));
        t.undefined(exif, 0x9286, tb::text(std::string("ASCII\0\0\0", 8) + std::string(c.comment_size, ' ')));
        return t.build();
    };
    if (c.what != shape::image_elsewhere) {
        return build(0);
    }
    // IFD0 and its values come first and do not depend on the MakerNote.
    const tb::bytes probe = build(0);
    const auto at = std::search(probe.begin(), probe.end(), image.begin(), image.end());
    return build(static_cast<std::uint32_t>(at - probe.begin()));
}

// ---- a reader of the MakerNote's directories --------------------------------

struct reader {
    const tb::bytes &tiff;
    tb::order outer;

    std::uint32_t u16(std::size_t at, tb::order o) const { return tb::get_u16(tiff, o, at); }
    std::uint32_t u32(std::size_t at, tb::order o) const { return tb::get_u32(tiff, o, at); }
    std::size_t find(std::size_t dir, std::uint32_t tag) const {
        for (std::uint32_t i = 0; i < u16(dir, outer); ++i) {
            if (u16(dir + 2 + 12 * i, outer) == tag) {
                return dir + 2 + 12 * i;
            }
        }
        return 0;
    }
    // Offsets add up in 32 bits, as readers do: one below an embedded
    // header's position names bytes in front of it.
    std::string bytes_at(std::uint64_t at, std::uint64_t n) const {
        at &= 0xFFFFFFFF;
        if (at + n > tiff.size()) {
            return "<beyond the data>";
        }
        return std::string(tiff.begin() + static_cast<long>(at), tiff.begin() + static_cast<long>(at + n));
    }
    // Every value of the directory and of the PreviewIFD below it, keyed by
    // path; the values of pointer entries (positions) are left out.
    void read(std::size_t dir, std::uint64_t base, tb::order o, const std::string &path,
              std::map<std::string, std::string> &values) const {
        if (dir + 2 > tiff.size()) {
            values[path] = "<directory beyond the data>";
            return;
        }
        std::optional<std::uint32_t> image_start, image_length;
        for (std::uint32_t i = 0; i < u16(dir, o); ++i) {
            const std::size_t e = dir + 2 + 12 * i;
            if (e + 12 > tiff.size()) {
                values[path] = "<entries beyond the data>";
                return;
            }
            const std::uint32_t tag = u16(e, o), type = u16(e + 2, o), count = u32(e + 4, o);
            const std::uint64_t n = std::uint64_t{count} * tb::type_size(static_cast<std::uint16_t>(type));
            char key[16];
            std::snprintf(key, sizeof key, "%04X", tag);
            if (tag == PREVIEW_TAG && path.empty()) {
                read((base + u32(e + 8, o)) & 0xFFFFFFFF, base, o, std::string(key) + "/", values);
                continue;
            }
            if (tag == 0x0201) {
                image_start = u32(e + 8, o);
                continue;
            }
            if (tag == 0x0202) {
                image_length = u32(e + 8, o);
            }
            values[path + key] = n <= 4 ? bytes_at(e + 8, 4) : bytes_at(base + u32(e + 8, o), n);
        }
        if (image_start && image_length) {
            values[path + "image"] = bytes_at(base + *image_start, *image_length);
        }
    }
    std::map<std::string, std::string> makernote(const layout &l) const {
        const std::size_t exif = u32(find(u32(4, outer), 0x8769) + 8, outer);
        const std::size_t note = u32(find(exif, 0x927C) + 8, outer);
        std::map<std::string, std::string> values;
        if (l.form == tb::makernote_form::embedded_tiff) {
            const tb::order inner = u16(note + 10, tb::order::mm) == 0x4949 ? tb::order::ii : tb::order::mm;
            read(note + 10 + u32(note + 14, inner), note + 10, inner, "", values);
        } else {
            read(note + l.directory_at, 0, outer, "", values);
        }
        return values;
    }
};

// The TIFF structure of a JPEG's EXIF segment.
tb::bytes exif_payload(const tb::bytes &jpeg) {
    for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
        const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == 0xE1 &&
            std::string(jpeg.begin() + static_cast<long>(at) + 4,
                        jpeg.begin() + static_cast<long>(at) + 10) == std::string("Exif\0\0", 6)) {
            return tb::bytes(jpeg.begin() + static_cast<long>(at) + 10,
                             jpeg.begin() + static_cast<long>(at + 2 + length));
        }
        at += 2 + length;
    }
    return {};
}

// The keys whose values differ between the maps, for a failure message that
// does not print whole images.
std::string differing_keys(const std::map<std::string, std::string> &a,
                           const std::map<std::string, std::string> &b) {
    std::string keys;
    for (const auto &[key, value] : a) {
        const auto other = b.find(key);
        if (other == b.end() || other->second != value) {
            keys += " " + key +
                    (other == b.end() ? "(missing)" : "(" + std::to_string(other->second.size()) + " bytes)");
        }
    }
    for (const auto &[key, value] : b) {
        keys += a.count(key) == 0 ? " " + key + "(extra)" : "";
    }
    return keys;
}

std::vector<std::string> lines_of(const std::string &text, const std::set<std::string> &without) {
    std::istringstream in(text);
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        if (std::none_of(without.begin(), without.end(),
                         [&](const std::string &w) { return line.find(w) != std::string::npos; })) {
            kept.push_back(line);
        }
    }
    return kept;
}

// exiftool's MakerNotes group ("-n": numbers as stored); a position differs
// by nature, the image is compared by the reader above.
std::vector<std::string> exiftool_makernote(const std::filesystem::path &dir, const std::string &file,
                                            std::set<std::string> without) {
    const auto r =
        run_command({"exiftool", "-q", "-q", "-a", "-s", "-G1", "-n", "-MakerNotes:All", file}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    without.insert("PreviewImageStart");
    return lines_of(r.out, without);
}

std::vector<std::string> exiv2_makernote(const std::filesystem::path &dir, const std::string &file,
                                         std::set<std::string> without) {
    const auto r = run_command({"exiv2", "-q", "-pa", file}, dir);
    without.insert("Exif.NikonPreview.JPEGInterchangeFormat ");
    std::vector<std::string> kept;
    for (const std::string &line : lines_of(r.out, without)) {
        if (line.rfind("Exif.Nikon", 0) == 0) {
            kept.push_back(line);
        }
    }
    return kept;
}

std::set<std::string> validate_warnings(const std::filesystem::path &dir, const std::string &file) {
    const auto r = run_command({"exiftool", "-q", "-q", "-a", "-s3", "-validate", "-warning", file}, dir);
    std::set<std::string> warnings;
    for (const std::string &line : lines_of(r.out, {"Missing required JPEG", "not allowed in TIFF"})) {
        if (!line.empty() && (line[0] < '0' || line[0] > '9')) { // not the "3 Warnings" line
            warnings.insert(line);
        }
    }
    return warnings;
}

class makernote_extent : public ::testing::TestWithParam<layout> {
  protected:
    static void SetUpTestSuite() {
        jpeg_ = new tb::bytes;
        scratch_dir dir;
        const auto made = run_command(
            {"/usr/bin/convert-im6.q16", "-limit", "thread", "1", "-size", "16x16", "xc:gray", "dest.jpg"},
            dir.path());
        if (made.status == 0) {
            *jpeg_ = read_file(dir.path() / "dest.jpg");
        }
    }
    static void TearDownTestSuite() {
        delete jpeg_;
        jpeg_ = nullptr;
    }
    static tb::bytes *jpeg_;
};

tb::bytes *makernote_extent::jpeg_ = nullptr;

// One test per layout, so that the layouts run side by side.
INSTANTIATE_TEST_SUITE_P(shotmeta_tiff, makernote_extent, ::testing::ValuesIn(LAYOUTS),
                         [](const ::testing::TestParamInfo<layout> &p) { return std::string(p.param.name); });

TEST_P(makernote_extent, values_past_the_count_read_the_same_or_are_left_out_with_a_warning) {
    ASSERT_FALSE(jpeg_->empty()) << "ImageMagick could not make the destination JPEG";
    const layout &l = GetParam();
    {
        for (const tb::order o : {tb::order::ii, tb::order::mm}) {
            for (const extent_case &c : CASES) {
                SCOPED_TRACE(std::string(l.name) + (o == tb::order::ii ? " II " : " MM ") + c.name);
                // The preview image is a real JPEG, grown where it must not fit.
                tb::bytes image = *jpeg_;
                if (c.image_size != 0) {
                    image.resize(c.image_size, 0);
                }
                scratch_dir dir;
                const tb::bytes source = nikon_source(l, c, o, image);
                write_file(dir.path() / "src.tif", source);
                write_file(dir.path() / "dest.jpg", *jpeg_);
                const auto result = run_shotmeta(dir.path(), {"src.tif", "dest.jpg"});
                ASSERT_EQ(result.status, 0) << result.err;
                EXPECT_EQ(result.err, c.warning);

                // The reader: every value at its offset, the image included.
                const tb::bytes out = exif_payload(read_file(dir.path() / "dest.jpg"));
                ASSERT_FALSE(out.empty());
                std::map<std::string, std::string> expected = reader{source, o}.makernote(l);
                const std::map<std::string, std::string> found = reader{out, o}.makernote(l);
                ASSERT_EQ(expected.count(l.form == tb::makernote_form::nikon_header_ifd ? "000A" : "0E22"),
                          1u);
                std::set<std::string> left_out;
                if (c.what == shape::image_without_room) {
                    EXPECT_TRUE(expected["0011/image"] == std::string(image.begin(), image.end()));
                    expected.erase("0011/image");
                    expected.erase("0011/0202");
                    left_out = {"PreviewImage", "JPEGInterchangeFormatLength"};
                } else if (c.what == shape::directory_outside_file) {
                    EXPECT_EQ(expected["0011/"], "<directory beyond the data>");
                    expected.erase("0011/");
                    left_out = {"Exif.Nikon3.Preview "};
                } else if (c.what != shape::value_past_count) {
                    EXPECT_TRUE(expected["0011/image"] == std::string(image.begin(), image.end()));
                }
                EXPECT_TRUE(found == expected) << "values that differ:" << differing_keys(expected, found);

                // The oracles, on the tables they know: exiftool reads the
                // "Nikon\0\1" table as little-endian only (so its warnings
                // for a big-endian one are about bytes it misreads), and
                // neither knows a PreviewIFD in it.
                if (l.form != tb::makernote_form::nikon_header_ifd || o == tb::order::ii) {
                    const auto src = exiftool_makernote(dir.path(), "src.tif", left_out);
                    ASSERT_NE(std::find_if(src.begin(), src.end(),
                                           [&](const std::string &s) {
                                               return s.find(l.form == tb::makernote_form::nikon_header_ifd
                                                                 ? "DigitalZoom"
                                                                 : "NEFBitDepth") != std::string::npos;
                                           }),
                              src.end());
                    EXPECT_EQ(exiftool_makernote(dir.path(), "dest.jpg", left_out), src);
                    const std::set<std::string> before = validate_warnings(dir.path(), "src.tif");
                    for (const std::string &w : validate_warnings(dir.path(), "dest.jpg")) {
                        EXPECT_EQ(before.count(w), 1u) << "new warning: " << w;
                    }
                }
                const auto src2 = exiv2_makernote(dir.path(), "src.tif", left_out);
                ASSERT_FALSE(src2.empty());
                EXPECT_EQ(exiv2_makernote(dir.path(), "dest.jpg", left_out), src2);

                // Without the MakerNote nothing of it is walked or reported.
                write_file(dir.path() / "dest.jpg", *jpeg_);
                const auto without = run_shotmeta(dir.path(), {"--nomakernote", "src.tif", "dest.jpg"});
                EXPECT_EQ(without.status, 0);
                EXPECT_EQ(without.err, "");
                EXPECT_TRUE(exiv2_makernote(dir.path(), "dest.jpg", {}).empty());
            }
        }
    }
}

} // namespace
