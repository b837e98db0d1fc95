// The built program on bad NEF/TIFF sources: each case gives the exact text
// on standard error and the exit status; a failed run must leave the
// destination as it was and no temporary file behind. The warnings of the
// run flow are in the same table, since they share its shape.
#include "program_runner.h"
#include "tiff_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace tb = tiff_builder;
using shotmeta_test::read_file;
using shotmeta_test::run_command;
using shotmeta_test::run_shotmeta;
using shotmeta_test::scratch_dir;
using shotmeta_test::write_file;

// Runs the built program as a child process on TIFF sources made in memory, and compares its error
// text, its exit status and the directory it leaves behind with exact expectations. In the table
// test a row's shape fills a fresh source, the source is built to bytes, an optional cut damages
// those bytes, and the result is written as src.tif beside a copy of one destination JPEG. That
// JPEG is made once for the whole suite, so each test first checks that it is not empty. The later
// tests follow the same path by hand, because they need resource limits or a second run of the
// program.
constexpr tb::order II = tb::order::ii;
constexpr tb::order MM = tb::order::mm;

// The file name is part of the expected text, so a case that compares with this string has to
// write its source as src.tif.
const std::string END_OF_FILE = "Cannot read from file 'src.tif'.\nError: End of file is reached.\n";
const std::string UNKNOWN_MAKERNOTE =
    "Unknown format of the 'MakerNote' field.\nConsider running SHOTMETA with the --nomakernote option.\n";
// Kept apart from the error texts so that a case can join them: ISO_WARNING + UNKNOWN_MAKERNOTE
// also fixes the order, the warning first and then the error. On its own the warning goes with
// status 0.
const std::string ISO_WARNING = "WARNING: Cannot find the ISO value.\n"
                                "Consider running SHOTMETA with the --noisofix option.\n";
// A JPEG segment gives its length in 16 bits, which also count the two length bytes, so an EXIF
// block above that range cannot be written as one segment.
const std::string TOO_LARGE = "The EXIF data block is too large, cannot copy it to a JPEG file.\n"
                              "Consider running SHOTMETA with the --nomakernote option\n"
                              "in order to reduce the size of the EXIF data block.\n";

// A Nikon TIFF with IFD0 (Make, EXIF pointer) and an EXIF directory (with an
// ISO speed), for the cases to change.
struct source {
    // Members are initialised in the order they are declared, not in the order of this list. Both
    // directory numbers come from calls on t, so t must stay declared before them.
    explicit source(tb::order o) : t(o), ifd0(t.add_directory()), exif(t.add_directory()) {}
    tb::tiff_file t;
    int ifd0;
    int exif;
};

using shaper = std::function<void(source &)>;

// Adds nothing to the EXIF directory. Used alone it therefore gives a valid pointer to a directory
// without entries, which is what the empty_exif row needs.
void nikon_ifd0(source &s) {
    s.t.ascii(s.ifd0, 0x010F, "NIKON CORPORATION").pointer(s.ifd0, 0x8769, s.exif);
}
// Exposure time 1/250. It keeps the EXIF directory from being empty without giving an ISO speed,
// so a run gets past the empty-directory check and on to the ISO warning.
void exposure(source &s) {
    s.t.rationals(s.exif, 0x829A, {{1, 250}});
}
// ISO speed 400. Rows that expect one error and nothing else include this, since a missing speed
// could put the ISO warning in front of the error.
void iso(source &s) {
    s.t.shorts(s.exif, 0x8827, {400});
}

// An aggregate filled by position, so the order of the fields is the order of the values in each
// row. The cut stands last with a default, which lets rows that need no damage leave it out.
struct message_case {
    const char *name;
    tb::order order;
    shaper shape;
    // Placed before the two file names on the command line.
    std::vector<std::string> options;
    std::string expected_err;
    int expected_status;
    // Applied to the built bytes (truncation and similar cuts).
    std::function<void(tb::bytes &)> cut = nullptr;
};

// A MakerNote with a ten-byte header followed by a complete small TIFF stream. The stream holds
// one ISO entry, so a run with --nomakernote can still take the speed from it and give no warning.
// Without padding the note has 10 + 8 + 2 + 12 + 4 = 36 bytes; a padding of 70000 makes 70036,
// more than a JPEG segment can hold.
tb::bytes embedded_makernote_of(tb::order o, std::size_t padding) {
    // The length is given because the text contains zero bytes; without it the string would end
    // after "Nikon".
    tb::bytes b = tb::text(std::string("Nikon\0\x02\x10\0\0", 10));
    // The mark is the same letter twice, so writing it in MM order is right for both byte orders.
    tb::append_u16(b, MM, static_cast<std::uint32_t>(o));
    tb::append_u16(b, o, 42);
    // Offset 8 counts from the byte-order mark, not from the start of the note, so the directory
    // begins at byte 18 of the note, right behind the stream's header.
    tb::append_u32(b, o, 8);
    tb::append_u16(b, o, 1);
    tb::append_u16(b, o, 0x0002);
    tb::append_u16(b, o, 3);
    // Two shorts take four bytes and so stand in the entry itself, first 0 and then the speed 200;
    // no offset is needed.
    tb::append_u32(b, o, 2);
    tb::append_u16(b, o, 0);
    tb::append_u16(b, o, 200);
    tb::append_u32(b, o, 0);
    // The zeros go behind the finished directory, so the note grows but stays readable.
    b.resize(b.size() + padding, 0);
    return b;
}

// A bare MakerNote directory that says `count` entries but holds `held`.
tb::bytes cut_makernote(tb::order o, std::uint32_t count, std::uint32_t held) {
    // No header and no offset of a next directory are written. With count 20 and two entries held,
    // the note has 2 + 2 * 12 = 26 bytes where its count asks for 242.
    tb::bytes b;
    tb::append_u16(b, o, count);
    for (std::uint32_t i = 0; i < held; ++i) {
        tb::append_u16(b, o, 0x0002);
        tb::append_u16(b, o, 3);
        tb::append_u32(b, o, 2);
        // In II order the bytes are 00 00 C8 00, read as the shorts 0 and 200; in MM order the two
        // halves change places.
        tb::append_u32(b, o, 0x00C80000);
    }
    return b;
}

// Errors go with status 2, warnings and silent runs with status 0. Rows share no state, as the
// test builds a new source for each, so they can be added or moved freely.
std::vector<message_case> cases() {
    // The helpers return shapers that run after this function has returned. They capture by value,
    // since references to these parameters would dangle by then.
    const auto undefined = [](int which_dir, std::uint16_t tag, tb::bytes v) {
        return [=](source &s) { s.t.undefined(which_dir == 0 ? s.ifd0 : s.exif, tag, v); };
    };
    // Writes the four-byte value field as given and stores no value for it, so type, count and
    // offset may contradict each other or the file. The other adders take real values and cannot
    // make such an entry.
    const auto raw = [](bool in_exif, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                        std::uint32_t field) {
        return
            [=](source &s) { s.t.add(in_exif ? s.exif : s.ifd0, tb::field_entry(tag, type, count, field)); };
    };
    // Runs the parts in the order given, which is also the order of the entries in a directory. A
    // part placed before nikon_ifd0 thus puts its entry in front of the maker.
    const auto all = [](std::vector<shaper> parts) {
        return [=](source &s) {
            for (const shaper &p : parts) {
                p(s);
            }
        };
    };
    const auto makernote = [](tb::bytes note) {
        return [=](source &s) { s.t.undefined(s.exif, 0x927C, note); };
    };
    return {
        // Directory structure.
        {"empty_ifd0",
         II,
         [](source &s) { s.t.ascii(s.exif, 0x9000, "x"); },
         {},
         "Empty IFD structure encountered.\n",
         2},
        {"empty_exif", MM, nikon_ifd0, {}, "Empty IFD structure encountered.\n", 2},
        {"type_0",
         II,
         all({raw(false, 0x010F, 0, 6, 0), nikon_ifd0, iso}),
         {},
         "IFD entry with tag 10F has invalid type 0.\n",
         2},
        {"type_13",
         MM,
         all({nikon_ifd0, iso, raw(true, 0xA420, 13, 1, 0)}),
         {},
         "IFD entry with tag A420 has invalid type 13.\n",
         2},
        {"type_65535",
         II,
         all({nikon_ifd0, raw(true, 0xA420, 0xFFFF, 1, 0)}),
         {},
         "IFD entry with tag A420 has invalid type 65535.\n",
         2},
        // Every entry of a directory is read before any value.
        {"type_checked_before_values",
         II,
         all({raw(false, 0x010E, 2, 50, 0x00F00000), raw(false, 0x010F, 13, 1, 0)}),
         {},
         "IFD entry with tag 10F has invalid type 13.\n",
         2},
        {"count_times_size_beyond_32_bits",
         MM,
         all({nikon_ifd0, iso, raw(true, 0xA500, 4, 0x40000000, 8)}),
         {},
         "IFD entry with tag A500 has too many values (1073741824 of 4 bytes each).\n",
         2},
        {"rational_count_beyond_32_bits",
         II,
         all({nikon_ifd0, raw(true, 0x829A, 5, 0x20000000, 8)}),
         {},
         "IFD entry with tag 829A has too many values (536870912 of 8 bytes each).\n",
         2},
        // Counts and offsets beyond the file.
        {"huge_count", II, all({nikon_ifd0, iso, raw(true, 0x927C, 7, 0xFFFFFFF0, 8)}), {}, END_OF_FILE, 2},
        {"value_offset_beyond_file",
         MM,
         all({nikon_ifd0, raw(true, 0x9003, 2, 20, 0x00100000)}),
         {},
         END_OF_FILE,
         2},
        {"value_running_past_the_end",
         II,
         all({nikon_ifd0, iso, raw(true, 0x9003, 2, 20, 80)}),
         {},
         END_OF_FILE,
         2},
        {"ifd0_offset_beyond_file",
         MM,
         [](source &s) {
             nikon_ifd0(s);
             iso(s);
             // Both directories are still built; only the offset in the header leads away from
             // them, to a place far behind the last byte.
             s.t.first_ifd(0x7FFFFFF0);
         },
         {},
         END_OF_FILE,
         2},
        {"exif_offset_beyond_file",
         II,
         [](source &s) { s.t.ascii(s.ifd0, 0x010F, "NIKON").longs(s.ifd0, 0x8769, {0xFFFFFF00}); },
         {},
         END_OF_FILE,
         2},
        {"file_ends_inside_a_directory",
         MM,
         all({nikon_ifd0, exposure, iso}),
         {},
         END_OF_FILE,
         2,
         [](tb::bytes &b) { b.resize(b.size() - 20); }},
        {"file_ends_inside_the_header",
         II,
         all({nikon_ifd0, iso}),
         {},
         END_OF_FILE,
         2,
         [](tb::bytes &b) { b.resize(6); }},
        // Maker and EXIF pointer.
        {"other_maker",
         II,
         [](source &s) { s.t.ascii(s.ifd0, 0x010F, "Canon").pointer(s.ifd0, 0x8769, s.exif); },
         {},
         "File 'src.tif' was not produced by a Nikon camera,\nmanufacturer is 'Canon'.\n",
         2},
        {"make_missing",
         MM,
         [](source &s) { s.t.pointer(s.ifd0, 0x8769, s.exif); },
         {},
         "File 'src.tif' was not produced by a Nikon camera,\nmanufacturer is '<unknown>'.\n",
         2},
        {"make_not_ascii",
         II,
         undefined(0, 0x010F, tb::text("NIKON CORPORATION")),
         {},
         "File 'src.tif' was not produced by a Nikon camera,\nmanufacturer is '<unknown>'.\n",
         2},
        {"make_too_short",
         MM,
         [](source &s) { s.t.ascii(s.ifd0, 0x010F, "NIK"); },
         {},
         "File 'src.tif' was not produced by a Nikon camera,\nmanufacturer is 'NIK'.\n",
         2},
        {"make_lower_case",
         II,
         [](source &s) { s.t.ascii(s.ifd0, 0x010F, "nikon"); },
         {},
         "File 'src.tif' was not produced by a Nikon camera,\nmanufacturer is 'nikon'.\n",
         2},
        {"no_exif_pointer",
         MM,
         [](source &s) { s.t.ascii(s.ifd0, 0x010F, "NIKON"); },
         {},
         "No EXIF data found in 'src.tif'.\n",
         2},
        {"exif_pointer_not_long",
         II,
         [](source &s) { s.t.ascii(s.ifd0, 0x010F, "Nikon").shorts(s.ifd0, 0x8769, {8}); },
         {},
         "No EXIF data found in 'src.tif'.\n",
         2},
        // MakerNotes this program cannot move.
        {"makernote_shorter_than_its_directory",
         II,
         all({nikon_ifd0, iso, makernote(cut_makernote(II, 20, 2))}),
         {},
         UNKNOWN_MAKERNOTE,
         2},
        {"makernote_shorter_than_its_directory_iso_missing",
         MM,
         all({nikon_ifd0, makernote(cut_makernote(MM, 3, 2))}),
         {},
         ISO_WARNING + UNKNOWN_MAKERNOTE,
         2},
        {"makernote_of_10_bytes",
         II,
         all({nikon_ifd0, iso, makernote(tb::text("0123456789"))}),
         {},
         UNKNOWN_MAKERNOTE,
         2},
        {"makernote_count_0",
         MM,
         all({nikon_ifd0, iso, makernote(cut_makernote(MM, 0, 2))}),
         {},
         UNKNOWN_MAKERNOTE,
         2},
        {"makernote_entry_type_0",
         II,
         all({nikon_ifd0, iso, makernote([] {
                  // Bytes 16 and 17 are the type of the second entry: 2 bytes of count, 12 of the
                  // first entry, 2 of the tag. The first entry stays valid, so all entries have to
                  // be checked. A bad type here gives the MakerNote message, not the one for the
                  // file's own directories.
                  tb::bytes b = cut_makernote(II, 2, 2);
                  b[2 + 12 + 2] = 0;
                  b[2 + 12 + 3] = 0;
                  return b;
              }())}),
         {},
         UNKNOWN_MAKERNOTE,
         2},
        {"makernote_header_cut",
         MM,
         all({nikon_ifd0, iso,
              makernote(tb::text(std::string("Nikon\0\x01\x00\x00\x05", 10) + std::string(10, 'x')))}),
         {},
         UNKNOWN_MAKERNOTE,
         2},
        {"makernote_dropped_when_cut",
         II,
         all({nikon_ifd0, iso, makernote(cut_makernote(II, 20, 2))}),
         {"--nomakernote"},
         "",
         0},
        // Size of the block.
        {"block_too_large",
         MM,
         all({nikon_ifd0, iso, makernote(embedded_makernote_of(MM, 70000))}),
         {},
         TOO_LARGE,
         2},
        {"block_too_large_without_makernote",
         II,
         all({nikon_ifd0, makernote(embedded_makernote_of(II, 70000))}),
         {"--nomakernote"},
         "",
         0},
        // Warnings.
        {"iso_not_found", MM, all({nikon_ifd0, exposure}), {}, ISO_WARNING, 0},
        {"iso_not_found_not_asked", II, all({nikon_ifd0, exposure}), {"--noisofix"}, "", 0},
        {"iso_index_without_speed",
         II,
         all({nikon_ifd0, exposure, makernote([] {
                  // This eight-byte header selects the layout where tag 6 holds an index into a
                  // table of speeds and not the speed itself.
                  tb::bytes b = tb::text(std::string("Nikon\0\x01\x00", 8));
                  // Byte positions in d: 0 count of entries, 2 tag, 4 type, 6 count of values, 10
                  // value. The note is in II order, so the low byte of each number stands first
                  // and changing it is enough for these small values.
                  tb::bytes d = cut_makernote(II, 1, 1);
                  d[2] = 6;  // tag 0x0006
                  d[6] = 1;  // count 1
                  d[10] = 3; // index 3: no speed
                  d[11] = 0;
                  b.insert(b.end(), d.begin(), d.end());
                  // The zero offset that ends the directory. The note is then well formed, so the
                  // run succeeds and only the speed is missing.
                  tb::append_u32(b, II, 0);
                  return b;
              }())}),
         {},
         ISO_WARNING,
         0},
        // Directories that point at themselves are read once more, no further.
        {"exif_pointer_to_ifd0",
         MM,
         [](source &s) { s.t.ascii(s.ifd0, 0x010F, "NIKON").longs(s.ifd0, 0x8769, {8}); },
         {},
         ISO_WARNING,
         0},
        {"interop_pointer_to_exif",
         II,
         [](source &s) {
             nikon_ifd0(s);
             iso(s);
             // The EXIF directory names itself as its interoperability directory. A reader that
             // followed this pointer again in the second reading would never end; the row expects
             // a silent success.
             s.t.pointer(s.exif, 0xA005, s.exif);
         },
         {},
         "",
         0},
    };
}

// Holds the bytes of one destination JPEG for all tests here. They are kept in memory, so a test
// writes its own copy and no run can spoil the next.
class shotmeta_tiff_messages : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Allocated before the tool is run, so a failed conversion leaves an empty vector and not
        // a null pointer. The tests dereference it at once to report that failure.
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
    // Static because GoogleTest creates a new fixture object for each test, while the image is
    // made once per suite.
    static tb::bytes *destination_;
};

tb::bytes *shotmeta_tiff_messages::destination_ = nullptr;

// Sorted, since a directory iterator gives names in no fixed order. A temporary file left behind
// shows up as an extra name and breaks the comparison with the two expected ones.
std::vector<std::string> names_in(const std::filesystem::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(shotmeta_tiff_messages, bad_sources_and_warnings) {
    ASSERT_FALSE(destination_->empty()) << "ImageMagick could not make the destination JPEG";
    for (const message_case &c : cases()) {
        // Adds the row's name to each failure below. The checks are mostly EXPECT, so one failing
        // row does not hide the rows after it.
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        source s(c.order);
        c.shape(s);
        tb::bytes bytes = s.t.build();
        // The cut comes after the build, so the offsets in the file still refer to its full
        // length. Cutting to 6 bytes, for example, leaves only half of the header's four-byte
        // directory offset. An empty function counts as false and is skipped.
        if (c.cut) {
            c.cut(bytes);
        }
        write_file(dir.path() / "src.tif", bytes);
        write_file(dir.path() / "dest.jpg", *destination_);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"src.tif", "dest.jpg"});
        const auto result = run_shotmeta(dir.path(), args);

        EXPECT_EQ(result.err, c.expected_err);
        EXPECT_EQ(result.status, c.expected_status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dest.jpg", "src.tif"}));
        const tb::bytes after = read_file(dir.path() / "dest.jpg");
        // The bytes are compared and not only the name, so a destination that was rewritten or cut
        // short by a failed run is noticed.
        if (c.expected_status != 0) {
            EXPECT_EQ(after, *destination_) << "the destination must stay as it was";
        } else {
            // The new EXIF segment stands first, the image data follow.
            ASSERT_GT(after.size(), 12u);
            // FF D8 starts a JPEG file and FF E1 is the marker of the segment that carries EXIF
            // data. The size check before this keeps the iterators inside the file; being an
            // ASSERT, it ends the whole test.
            EXPECT_EQ(tb::bytes(after.begin(), after.begin() + 4), (tb::bytes{0xFF, 0xD8, 0xFF, 0xE1}));
            // Bytes 4 and 5 are skipped because they hold the segment length, which differs from
            // case to case.
            EXPECT_EQ(tb::bytes(after.begin() + 6, after.begin() + 12), tb::text(std::string("Exif\0\0", 6)));
            // A second, independent parser has to accept the written file, which catches damage
            // that the fixed bytes at the front would not show.
            const auto check = run_command({"exiv2", "-q", "-pt", "dest.jpg"}, dir.path());
            EXPECT_EQ(check.status, 0) << check.err;
        }
    }
}

// A count of four thousand million bytes in a small file must fail on the
// missing bytes, not reserve them first: under a 256 MB address-space limit
// the run still ends with the end-of-file message.
TEST_F(shotmeta_tiff_messages, a_huge_count_allocates_nothing_for_bytes_the_file_lacks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#else
    ASSERT_FALSE(destination_->empty());
    scratch_dir dir;
    source s(MM);
    nikon_ifd0(s);
    iso(s);
    // Type 7 has one byte per value, so the entry claims 4294967280 bytes. That still fits 32
    // bits, so it is not refused as too many values, and offset 8 lies inside the file; only the
    // missing bytes can stop the run.
    s.t.add(s.exif, tb::field_entry(0x927C, 7, 0xFFFFFFF0, 8));
    write_file(dir.path() / "src.tif", s.t.build());
    write_file(dir.path() / "dest.jpg", *destination_);
    const std::string program = SHOTMETA_PROGRAM_PATH;
    // The argument after the script becomes $0, so the program's path needs no quoting inside it.
    // The limit is in units of 1024 bytes, 262144 making 256 MB. With exec the program replaces
    // the shell, so the status seen is its own.
    const auto result = run_command(
        {"/bin/sh", "-c", "ulimit -v 262144 && exec \"$0\" src.tif dest.jpg", program}, dir.path());
    EXPECT_EQ(result.err, END_OF_FILE);
    EXPECT_EQ(result.status, 2);
#endif
}

// Each value is checked against the file, but 500 entries naming one 1 MB
// block would together take 500 MB: a source must not cost much more memory
// than its own size. Under a 16 MB address-space limit a 1 MB source still
// ends with the message any other such file gets; and under a 1 MB limit on
// the files it writes, a block that cannot fit is refused before any of its
// 500 MB would reach the temporary file.
TEST_F(shotmeta_tiff_messages, values_that_overlap_take_no_more_memory_than_the_file) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit allows";
#else
    ASSERT_FALSE(destination_->empty());
    // 1048576 bytes. The 500 entries take only 500 * 12 = 6000 bytes of directory, so the file is
    // hardly larger than the block.
    constexpr std::uint32_t BLOCK = 1u << 20;
    constexpr std::uint32_t ENTRIES = 500;
    struct overlap_case {
        const char *name;
        tb::order order;
        const char *make;
        bool in_exif;       // the entries in the EXIF directory, else in IFD0
        // With 0 all entries name the same bytes. With 2 no two share an offset, so remembering
        // blocks by their offset would not be enough to save memory.
        std::uint32_t step; // each entry starts this much further into the block
        std::string expected_err;
    };
    const std::vector<overlap_case> cases = {
        {"one_block_in_ifd0_of_another_maker", II, "Canon", false, 0,
         "File 'src.tif' was not produced by a Nikon camera,\nmanufacturer is 'Canon'.\n"},
        {"sliding_values_in_ifd0_of_another_maker", MM, "Canon", false, 2,
         "File 'src.tif' was not produced by a Nikon camera,\nmanufacturer is 'Canon'.\n"},
        {"one_block_in_the_exif_directory", MM, "NIKON", true, 0, TOO_LARGE},
        {"sliding_values_in_the_exif_directory", II, "NIKON", true, 2, TOO_LARGE},
    };
    const std::string program = SHOTMETA_PROGRAM_PATH;
    for (const overlap_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The directories first, then the block they all name.
        const auto build = [&](std::uint32_t block_at) {
            source s(c.order);
            s.t.ascii(s.ifd0, 0x010F, c.make).pointer(s.ifd0, 0x8769, s.exif);
            iso(s);
            for (std::uint32_t i = 0; i < ENTRIES; ++i) {
                // Entry i starts step * i into the block and is shorter by the same amount, so
                // each ends exactly at the end of the file: with step 2 the last starts at 998 and
                // has 1047578 bytes. The tags run from C000 to C1F3, above the other tags used
                // here, so the directory stays in ascending order.
                s.t.add(c.in_exif ? s.exif : s.ifd0,
                        tb::field_entry(static_cast<std::uint16_t>(0xC000 + i), 7, BLOCK - c.step * i,
                                        block_at + c.step * i));
            }
            return s.t.build();
        };
        const auto directories_size = static_cast<std::uint32_t>(build(0).size());
        tb::bytes bytes = build(directories_size);
        // Appends the block straight behind the directories, at the offset used in the second
        // build. No value reaches beyond the file, so the end-of-file error cannot end the run
        // early.
        bytes.resize(directories_size + BLOCK, 0x5A);

        scratch_dir dir;
        write_file(dir.path() / "src.tif", bytes);
        write_file(dir.path() / "dest.jpg", *destination_);
        // Here -v 16384 is 16 MB, and -f counts in units of 512 bytes, so 2048 is 1 MB. Writing
        // past the file limit by default kills the process with a signal, which would show as
        // another status than 2.
        const auto result = run_command(
            {"/bin/sh", "-c", "ulimit -v 16384 && ulimit -f 2048 && exec \"$0\" src.tif dest.jpg", program},
            dir.path());
        EXPECT_EQ(result.err, c.expected_err);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dest.jpg", "src.tif"}));
        EXPECT_EQ(read_file(dir.path() / "dest.jpg"), *destination_);
    }
#endif
}

// In the JPEG to JPEG mode the NEF options have nothing to act on.
TEST_F(shotmeta_tiff_messages, nef_options_on_a_jpeg_source_are_ignored_with_a_warning) {
    ASSERT_FALSE(destination_->empty());
    scratch_dir dir;
    source s(II);
    nikon_ifd0(s);
    iso(s);
    write_file(dir.path() / "src.tif", s.t.build());
    write_file(dir.path() / "with_exif.jpg", *destination_);
    write_file(dir.path() / "dest.jpg", *destination_);
    // A first run from the TIFF source gives the JPEG its EXIF segment. Without that segment the
    // second run would have nothing to copy, hence the ASSERT.
    ASSERT_EQ(run_shotmeta(dir.path(), {"src.tif", "with_exif.jpg"}).status, 0);

    const auto result =
        run_shotmeta(dir.path(), {"--noisofix", "--nomakernote", "with_exif.jpg", "dest.jpg"});
    EXPECT_EQ(result.status, 0);
    // Two options are given but one warning is expected, and the copy still succeeds.
    EXPECT_EQ(result.err, "WARNING: command line options ignored in the JPEG to JPEG copy mode.\n");
    const tb::bytes with_exif = read_file(dir.path() / "with_exif.jpg");
    const tb::bytes dest = read_file(dir.path() / "dest.jpg");
    // The length at offset 4 is big-endian in every JPEG, whatever the order of the EXIF data, and
    // counts its own two bytes. Adding the 4 bytes of the two markers before it gives the end of
    // the segment: a length of 200 ends at 204.
    const std::size_t segment = 4 + tb::get_u16(with_exif, MM, 4);
    ASSERT_GE(dest.size(), segment);
    // The segment must arrive byte for byte, as this mode copies the EXIF data and does not build
    // it anew.
    EXPECT_EQ(tb::bytes(dest.begin(), dest.begin() + static_cast<long>(segment)),
              tb::bytes(with_exif.begin(), with_exif.begin() + static_cast<long>(segment)));
}

} // namespace
