// Byte-exact checks of the EXIF block: directory layout and value offsets,
// fill bytes, the patched directory pointers, the segment length and its
// limit, and the MakerNote moved with its offsets (or copied unchanged when
// it carries its own TIFF header).
#include "tiff_fixture.h"

#include <gmock/gmock.h>

#include <cstring>
#include <vector>

namespace smtiff_test {
namespace {

using namespace shotmeta;

class block : public tiff_test, public ::testing::WithParamInterface<tb::order> {
  protected:
    void SetUp() override {
        tiff_test::SetUp();
        o_ = GetParam();
        byte_order = static_cast<std::uint32_t>(o_);
    }

    // An entry as the reader would hold it, value bytes given.
    ifd_entry entry(std::uint32_t tag, std::uint32_t type, const tb::bytes &value) {
        ifd_entry e = new_entry(tag, type, static_cast<std::uint32_t>(value.size() / type_size[type]));
        std::memcpy(e.writable_data(), value.data(), value.size());
        return e;
    }
    ifd_entry pointer(std::uint32_t tag, std::uint32_t stale) {
        return entry(tag, 4, tb::longs(o_, {stale}));
    }

    // The twelve bytes of a directory entry.
    tb::bytes dir_entry(std::uint32_t tag, std::uint32_t type, std::uint32_t count, const tb::bytes &field) {
        tb::bytes b;
        tb::append_u16(b, o_, tag);
        tb::append_u16(b, o_, type);
        tb::append_u32(b, o_, count);
        b.insert(b.end(), field.begin(), field.end());
        b.resize(12, 0);
        return b;
    }
    tb::bytes offset(std::uint32_t v) { return tb::longs(o_, {v}); }
    tb::bytes u16(std::uint32_t v) { return tb::shorts(o_, {v}); }

    // SOI, APP1, the given length, "Exif\0\0", the TIFF header with IFD0 at 8.
    tb::bytes segment_start(std::uint32_t length) {
        tb::bytes b = {0xFF, 0xD8, 0xFF, 0xE1};
        tb::append_u16(b, tb::order::mm, length);
        const tb::bytes id = tb::text(std::string("Exif\0\0", 6));
        b.insert(b.end(), id.begin(), id.end());
        tb::append_u16(b, tb::order::mm, static_cast<std::uint32_t>(o_));
        tb::append_u16(b, o_, 42);
        tb::append_u32(b, o_, 8);
        return b;
    }

    // IFD0 of five live entries, one with a 6-byte value, and one dropped.
    void five_entry_ifd0() {
        ifd0_list.push_back(entry(0x0100, 4, tb::longs(o_, {3008})));
        ifd0_list.back().live = 0;
        ifd0_list.push_back(entry(0x010F, 2, tb::ascii("NIKON")));
        ifd0_list.push_back(entry(0x0112, 3, u16(1)));
        ifd0_list.push_back(entry(0x0128, 3, u16(2)));
        ifd0_list.push_back(entry(0x0213, 3, u16(2)));
        ifd0_list.push_back(pointer(0x8769, 0x1234));
    }

    tb::order o_ = tb::order::ii;
};

INSTANTIATE_TEST_SUITE_P(shotmeta_tiff, block, ::testing::Values(tb::order::ii, tb::order::mm),
                         [](const auto &p) { return p.param == tb::order::ii ? "II" : "MM"; });

template <typename... Parts> tb::bytes concat(const Parts &...parts) {
    tb::bytes all;
    (all.insert(all.end(), parts.begin(), parts.end()), ...);
    return all;
}

// IFD0 takes 2 + 5 * 12 + 4 bytes from offset 8, its 6-byte value sits at 74
// and the EXIF directory follows at 80 without a fill byte. The EXIF
// directory's values of 5 and 7 bytes each get a zero fill byte, so they
// stand at 122 and 128.
TEST_P(block, lays_out_directories_values_and_fill_bytes) {
    five_entry_ifd0();
    exif_list.push_back(entry(0x9286, 7, tb::text("ABCDE")));
    exif_list.push_back(entry(0x9290, 2, tb::ascii("12")));
    exif_list.push_back(entry(0x9291, 2, tb::ascii("GHIJKL")));

    const tb::bytes expected = concat(
        segment_start(12 + 136 - 4), u16(5), dir_entry(0x010F, 2, 6, offset(74)),
        dir_entry(0x0112, 3, 1, u16(1)), dir_entry(0x0128, 3, 1, u16(2)), dir_entry(0x0213, 3, 1, u16(2)),
        dir_entry(0x8769, 4, 1, offset(80)), offset(0), tb::ascii("NIKON"),
        // EXIF directory at 80
        u16(3), dir_entry(0x9286, 7, 5, offset(122)), dir_entry(0x9290, 2, 3, tb::ascii("12")),
        dir_entry(0x9291, 2, 7, offset(128)), offset(0), tb::text("ABCDE"), tb::bytes{0}, tb::ascii("GHIJKL"),
        tb::bytes{0});
    EXPECT_EQ(write_block(), expected);
}

// Each pointer entry gets the offset of the directory written behind it; its
// stale source value is gone. IFD0 at 8 (value at 50), EXIF at 56,
// Interoperability at 86, GPS at 104 (value at 134).
TEST_P(block, patches_the_exif_interop_and_gps_pointers) {
    ifd0_list.push_back(entry(0x010F, 2, tb::ascii("NIKON")));
    ifd0_list.push_back(pointer(0x8769, 0xAAAA));
    ifd0_list.push_back(pointer(0x8825, 0xBBBB));
    exif_list.push_back(entry(0x9000, 7, tb::text("0221")));
    exif_list.push_back(pointer(0xA005, 0xCCCC));
    interop_list.emplace().push_back(entry(0x0001, 2, tb::ascii("R98")));
    gps_list.emplace();
    gps_list->push_back(entry(0x0000, 1, {2, 2, 0, 0}));
    gps_list->push_back(entry(0x0002, 5, tb::rationals(o_, {{48, 1}, {51, 1}, {2900, 100}})));

    const tb::bytes expected = concat(
        segment_start(12 + 158 - 4), u16(3), dir_entry(0x010F, 2, 6, offset(50)),
        dir_entry(0x8769, 4, 1, offset(56)), dir_entry(0x8825, 4, 1, offset(104)), offset(0),
        tb::ascii("NIKON"), u16(2), dir_entry(0x9000, 7, 4, tb::text("0221")),
        dir_entry(0xA005, 4, 1, offset(86)), offset(0), u16(1), dir_entry(0x0001, 2, 4, tb::ascii("R98")),
        offset(0), u16(2), dir_entry(0x0000, 1, 4, tb::bytes{2, 2, 0, 0}),
        dir_entry(0x0002, 5, 3, offset(134)), offset(0), tb::rationals(o_, {{48, 1}, {51, 1}, {2900, 100}}));
    EXPECT_EQ(write_block(), expected);
}

// A pointer tag that also stands as a SHORT in front of the LONG the reader
// followed: the LONG is the one that gets the new offset; the SHORT keeps its
// value (patching it instead would leave the real pointer at its stale source
// offset). IFD0 at 8, EXIF at 38.
TEST_P(block, patches_the_long_pointer_the_reader_followed) {
    ifd0_list.push_back(entry(0x8769, 3, u16(7)));
    ifd0_list.push_back(pointer(0x8769, 0xAAAA));
    exif_list.push_back(entry(0x9000, 7, tb::text("0221")));

    const tb::bytes expected = concat(segment_start(12 + 56 - 4), u16(2), dir_entry(0x8769, 3, 1, u16(7)),
                                      dir_entry(0x8769, 4, 1, offset(38)), offset(0), u16(1),
                                      dir_entry(0x9000, 7, 4, tb::text("0221")), offset(0));
    EXPECT_EQ(write_block(), expected);
}

// With the five-entry IFD0 the EXIF directory of one entry puts that entry's
// value at file offset 110, so the segment length is 106 + its size. Every
// part of the block has an even size, so 65532 is the largest length that
// can occur below the limit and 65534 the smallest above it.
TEST_P(block, accepts_the_largest_segment_length_below_the_limit) {
    five_entry_ifd0();
    exif_list.push_back(entry(0x9286, 7, tb::bytes(65532 - 106, 'x')));
    const tb::bytes out = write_block();
    ASSERT_EQ(out.size(), 65532u + 4);
    EXPECT_EQ(tb::get_u16(out, tb::order::mm, 4), 65532u);
}

TEST_P(block, refuses_a_segment_length_of_65534) {
    five_entry_ifd0();
    exif_list.push_back(entry(0x9286, 7, tb::bytes(65534 - 106, 'x')));
    EXPECT_EXIT(write_block(), ::testing::ExitedWithCode(2),
                ::testing::StrEq("The EXIF data block is too large, cannot copy it to a JPEG file.\n"
                                 "Consider running SHOTMETA with the --nomakernote option\n"
                                 "in order to reduce the size of the EXIF data block.\n"));
}

// ---- MakerNote --------------------------------------------------------------

struct makernote_case {
    const char *name;
    tb::makernote_form form;
    std::uint32_t padding; // bytes of a dropped IFD0 value in front of the EXIF data in the source
};

class makernote : public tiff_test,
                  public ::testing::WithParamInterface<std::tuple<tb::order, makernote_case>> {};

std::string makernote_name(const ::testing::TestParamInfo<makernote::ParamType> &info) {
    return std::string(std::get<0>(info.param) == tb::order::ii ? "II_" : "MM_") +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    shotmeta_tiff, makernote,
    ::testing::Combine(
        ::testing::Values(tb::order::ii, tb::order::mm),
        ::testing::Values(makernote_case{"bare_moved_up", tb::makernote_form::bare_ifd, 0},
                          makernote_case{"bare_moved_down", tb::makernote_form::bare_ifd, 1000},
                          makernote_case{"header_moved_up", tb::makernote_form::nikon_header_ifd, 0},
                          makernote_case{"header_moved_down", tb::makernote_form::nikon_header_ifd, 1000},
                          makernote_case{"embedded_moved_up", tb::makernote_form::embedded_tiff, 0},
                          makernote_case{"embedded_moved_down", tb::makernote_form::embedded_tiff, 1000})),
    makernote_name);

// The source: IFD0 with Make, an optional big field that is not copied, and
// the EXIF pointer; the EXIF directory holds only the MakerNote, whose
// directory has two inline and two out-of-line values. In the output IFD0
// gains four fields and ends at 108, so the MakerNote lands at 126.
TEST_P(makernote, moves_with_its_offsets_rebased_by_one_delta) {
    const auto [o, c] = GetParam();
    const tb::directory note_dir = tb::directory_of({
        tb::value_entry(0x0001, 7, tb::text("0210")),
        tb::value_entry(0x0002, 3, tb::shorts(o, {0, 200})),
        tb::value_entry(0x0003, 2, tb::ascii("FINE    ")),
        tb::value_entry(0x0004, 4, tb::longs(o, {1, 2, 3})),
    });
    tb::tiff_file t(o);
    const int ifd0 = t.add_directory(), exif = t.add_directory();
    t.ascii(ifd0, 0x010F, "NIKON");
    if (c.padding != 0) {
        t.undefined(ifd0, 0x02BC, tb::bytes(c.padding, '<'));
    }
    t.pointer(ifd0, 0x8769, exif);
    t.placed(exif, 0x927C, tb::makernote(c.form, o, note_dir, o));
    const tb::bytes source = t.build();
    read_source(source);

    const std::uint32_t old_offset = t.offset_of(exif) + 18;
    ASSERT_EQ(makernote_entry->size, source.size() - old_offset);
    const tb::bytes old_note(source.begin() + old_offset, source.end());
    const tb::bytes out = write_block();
    const std::uint32_t new_offset = 126;
    ASSERT_EQ(out.size(), 12 + new_offset + old_note.size() + (old_note.size() & 1));
    ASSERT_EQ(tb::get_u32(out, o, 12 + 108 + 2 + 8), new_offset);
    const tb::bytes new_note(out.begin() + 12 + new_offset, out.begin() + 12 + new_offset + old_note.size());

    if (c.form == tb::makernote_form::embedded_tiff) {
        EXPECT_EQ(new_note, old_note) << "offsets count from its own header";
        return;
    }
    const std::uint32_t dir = c.form == tb::makernote_form::bare_ifd ? 0 : 8;
    const std::uint32_t delta = new_offset - old_offset;
    tb::bytes expected = old_note;
    for (std::uint32_t i : {2u, 3u}) { // the out-of-line entries
        const std::size_t field = dir + 2 + 12 * i + 8;
        tb::put_u32(expected, o, field, tb::get_u32(old_note, o, field) + delta);
    }
    EXPECT_EQ(new_note, expected);
    // And the rebased offsets find the values in the output.
    EXPECT_EQ(tb::bytes(out.begin() + 12 + tb::get_u32(new_note, o, dir + 2 + 24 + 8),
                        out.begin() + 12 + tb::get_u32(new_note, o, dir + 2 + 24 + 8) + 9),
              tb::ascii("FINE    "));
    EXPECT_EQ(tb::bytes(out.begin() + 12 + tb::get_u32(new_note, o, dir + 2 + 36 + 8),
                        out.begin() + 12 + tb::get_u32(new_note, o, dir + 2 + 36 + 8) + 12),
              tb::longs(o, {1, 2, 3}));
}

// A count whose byte size wraps around in 32 bits is still an out-of-line
// value, not an inline one; as no source holds its 8 GB, it is left out of
// the copy with its WARNING instead of being moved to name foreign bytes.
TEST_P(block, leaves_out_a_makernote_entry_whose_byte_size_exceeds_32_bits) {
    for (tb::makernote_form form : {tb::makernote_form::bare_ifd, tb::makernote_form::nikon_header_ifd}) {
        clear_tiff_source();
        const tb::directory note_dir = tb::directory_of({tb::field_entry(0x0010, 3, 0x80000000u, 0x100),
                                                         tb::value_entry(0x0012, 3, tb::shorts(o_, {7}))});
        tb::tiff_file t(o_);
        const int ifd0 = t.add_directory(), exif = t.add_directory();
        t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
        t.placed(exif, 0x927C, tb::makernote(form, o_, note_dir));
        read_source(t.build());
        EXPECT_EQ(left_out_,
                  "WARNING: MakerNote data left out, as it lies outside the source file: tag 0x0010.\n");
        const tb::bytes out = write_block();
        const std::uint32_t dir = 12 + 126 + (form == tb::makernote_form::bare_ifd ? 0 : 8);
        ASSERT_EQ(tb::get_u16(out, o_, dir), 1u);
        EXPECT_EQ(tb::get_u16(out, o_, dir + 2), 0x0012u);
        EXPECT_EQ(tb::get_u16(out, o_, dir + 2 + 8), 7u);
    }
}

// Nested directory pointers that name the MakerNote's own directory (a loop
// for any reader that follows them): left out, both named in one line, and
// the rest of the directory copied as it was.
TEST_P(block, nested_directories_that_name_the_own_directory_are_left_out) {
    const tb::directory note_dir = tb::directory_of({
        tb::value_entry(0x0002, 3, tb::shorts(o_, {0, 200})),
        tb::value_entry(0x0004, 2, tb::ascii("FINE   ")),
        tb::value_entry(0x0011, 4, tb::longs(o_, {8})), // the embedded header's own directory
        tb::value_entry(0x0E10, 4, tb::longs(o_, {8})),
    });
    tb::tiff_file t(o_);
    const int ifd0 = t.add_directory(), exif = t.add_directory();
    t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
    t.placed(exif, 0x927C, tb::makernote(tb::makernote_form::embedded_tiff, o_, note_dir, o_));
    read_source(t.build());
    EXPECT_EQ(left_out_,
              "WARNING: MakerNote data left out, as its directory is named twice or nested too deep: "
              "PreviewIFD (tag 0x0011), NikonScanIFD (tag 0x0E10).\n");
    const tb::bytes out = write_block();
    const std::size_t dir = 12 + 126 + 18;
    ASSERT_EQ(tb::get_u16(out, o_, dir), 2u);
    EXPECT_EQ(tb::get_u16(out, o_, dir + 2), 0x0002u);
    EXPECT_EQ(tb::get_u16(out, o_, dir + 14), 0x0004u);
    // Quality still found where its offset says, counted from the header.
    const std::uint32_t quality = tb::get_u32(out, o_, dir + 14 + 8);
    EXPECT_EQ(tb::bytes(out.begin() + 12 + 126 + 10 + quality, out.begin() + 12 + 126 + 10 + quality + 8),
              tb::ascii("FINE   "));
}

// A MakerNote counted up to the end of its directory's entries (its next
// offset lies beyond the count) that loses an entry: the kept entries move
// up and the rest of the table's bytes are cleared, without touching a byte
// beyond the MakerNote's value (the sanitizer build checks that).
TEST_P(block, an_entry_left_out_of_a_directory_that_fills_the_count) {
    for (tb::makernote_form form : {tb::makernote_form::bare_ifd, tb::makernote_form::nikon_header_ifd}) {
        clear_tiff_source();
        const tb::directory note_dir = tb::directory_of(
            {tb::field_entry(0x0010, 3, 100, 0xFFFFFF00u), tb::value_entry(0x0012, 3, tb::shorts(o_, {7}))});
        const std::uint32_t start = form == tb::makernote_form::bare_ifd ? 0 : 8;
        tb::tiff_file t(o_);
        const int ifd0 = t.add_directory(), exif = t.add_directory();
        t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
        tb::entry note = tb::placed_entry(0x927C, tb::makernote(form, o_, note_dir));
        note.count = start + 2 + 24;
        t.add(exif, std::move(note));
        read_source(t.build());
        EXPECT_EQ(left_out_,
                  "WARNING: MakerNote data left out, as it lies outside the source file: tag 0x0010.\n");
        ASSERT_EQ(makernote_entry->size, start + 26);
        const tb::bytes out = write_block();
        const std::size_t dir = 12 + 126 + start;
        ASSERT_EQ(tb::get_u16(out, o_, dir), 1u);
        EXPECT_EQ(tb::get_u16(out, o_, dir + 2), 0x0012u);
        EXPECT_EQ(
            tb::bytes(out.begin() + static_cast<long>(dir) + 14, out.begin() + static_cast<long>(dir) + 26),
            tb::bytes(12, 0));
    }
}

} // namespace
} // namespace smtiff_test

namespace smtiff_test {
namespace {

// Entries that name the MakerNote's own bytes, in front of it: their values
// together outgrow the file, so the reader holds the later ones as views of
// one image of the file. Moving the MakerNote must then change its bytes
// only, not the same bytes seen through the other entries.
TEST_P(block, a_makernote_sharing_its_bytes_with_other_entries_is_moved_alone) {
    const tb::directory note_dir = tb::directory_of({
        tb::value_entry(0x0002, 3, tb::shorts(o_, {0, 200})),
        tb::value_entry(0x0003, 2, tb::ascii("FINE    ")),
        tb::value_entry(0x0004, 4, tb::longs(o_, {1, 2, 3})),
    });
    constexpr std::uint32_t SHARERS = 4;
    for (tb::makernote_form form : {tb::makernote_form::bare_ifd, tb::makernote_form::nikon_header_ifd}) {
        SCOPED_TRACE(form == tb::makernote_form::bare_ifd ? "bare" : "header");
        clear_tiff_source();
        const auto build = [&](std::uint32_t note_at, std::uint32_t note_size, int *exif_index) {
            tb::tiff_file t(o_);
            const int ifd0 = t.add_directory(), exif = t.add_directory();
            t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
            for (std::uint32_t i = 0; i < SHARERS; ++i) {
                t.add(exif, tb::field_entry(static_cast<std::uint16_t>(0x9201 + i), 7, note_size, note_at));
            }
            t.placed(exif, 0x927C, tb::makernote(form, o_, note_dir));
            *exif_index = exif;
            return t;
        };
        int exif = 0;
        const tb::tiff_file probe = build(0, 1, &exif);
        // The MakerNote is the only value laid out in the EXIF directory.
        const std::uint32_t note_at = probe.offset_of(exif) + 2 + 12 * (SHARERS + 1) + 4;
        const auto note_size = static_cast<std::uint32_t>(probe.build().size()) - note_at;
        const tb::bytes source = build(note_at, note_size, &exif).build();
        ASSERT_GT(SHARERS * note_size, source.size()) << "the values must outgrow the file";
        const tb::bytes old_note(source.begin() + note_at, source.end());
        read_source(source);
        ASSERT_NE(makernote_entry, nullptr);
        ASSERT_EQ(makernote_entry->block, nullptr) << "the MakerNote should be a view here";

        const tb::bytes out = write_block();
        // The output's EXIF directory follows IFD0, which ends at 108.
        const std::size_t dir = 12 + 108;
        ASSERT_EQ(tb::get_u16(out, o_, dir), SHARERS + 1);
        const auto value_of = [&](std::uint32_t index) {
            const std::size_t at = 12 + tb::get_u32(out, o_, dir + 2 + 12 * index + 8);
            return tb::bytes(out.begin() + static_cast<long>(at),
                             out.begin() + static_cast<long>(at + note_size));
        };
        for (std::uint32_t i = 0; i < SHARERS; ++i) {
            EXPECT_EQ(value_of(i), old_note) << "entry " << i << " keeps the source's bytes";
        }
        const tb::bytes new_note = value_of(SHARERS);
        const std::uint32_t start = form == tb::makernote_form::bare_ifd ? 0 : 8;
        const std::uint32_t quality = tb::get_u32(new_note, o_, start + 2 + 12 + 8);
        EXPECT_EQ(tb::bytes(out.begin() + 12 + quality, out.begin() + 12 + quality + 9),
                  tb::ascii("FINE    "));
        EXPECT_NE(new_note, old_note);
    }
}

} // namespace
} // namespace smtiff_test
