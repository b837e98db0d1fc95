// The TIFF directory reader, the list operations, the IFD0 reduction and the
// ISO speed taken from the three MakerNote layouts, on built TIFF streams in
// both byte orders.
#include "tiff_fixture.h"

#include <gmock/gmock.h>

#include <cstring>
#include <vector>

namespace smtiff_test {
namespace {

using namespace shotmeta;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Calls the directory reader and the MakerNote functions directly, each test once per byte order.
// A test builds a TIFF stream and either reads one directory into a list of its own, with
// open_source and read_ifd, or uses read_source, which fills ifd0_list and exif_list for fix_iso
// and makernote_layout to work on. Those lists, makernote_entry and byte_order outlast a single
// source, so a test that reads several calls clear_tiff_source before the next. Dropped entries
// stay in a list with live set to 0, so most checks compare only the tags still live.
std::vector<std::uint32_t> live_tags(const entry_list &list) {
    std::vector<std::uint32_t> tags;
    for (const ifd_entry &e : list) {
        if (e.live != 0) {
            tags.push_back(e.tag);
        }
    }
    return tags;
}

// The parameter is the byte order of the built file, so a failure in one order only is seen from
// the II or MM at the end of the test's name.
class reader : public tiff_test, public ::testing::WithParamInterface<tb::order> {};

INSTANTIATE_TEST_SUITE_P(shotmeta_tiff, reader, ::testing::Values(tb::order::ii, tb::order::mm),
                         [](const auto &p) { return p.param == tb::order::ii ? "II" : "MM"; });

// Values of up to four bytes stay in the entry, larger ones get a block read
// from their offset; the boundary is at four bytes for every type.
TEST_P(reader, holds_small_values_inline_and_loads_larger_ones) {
    const tb::order o = GetParam();
    tb::tiff_file t(o);
    const int d = t.add_directory();
    t.ascii(d, 0x0001, "abc")             // 4 bytes with the zero: inline
        .ascii(d, 0x0002, "abcd")         // 5 bytes: block
        .shorts(d, 0x0003, {7, 8})        // 4 bytes: inline
        .shorts(d, 0x0004, {7, 8, 9})     // 6 bytes: block
        .rationals(d, 0x0005, {{300, 1}}) // 8 bytes: block
        .undefined(d, 0x0006, tb::bytes(1, 0xAB));
    open_source(t.build());
    // The header of a TIFF file takes eight bytes, and the first directory follows it directly in
    // these streams.
    entry_list list = read_ifd(8);

    // An ASSERT, because the loop below indexes sizes and values by position and would run past
    // them if the list were longer.
    ASSERT_THAT(live_tags(list), ElementsAre(1, 2, 3, 4, 5, 6));
    const std::vector<std::uint32_t> sizes = {4, 5, 4, 6, 8, 1};
    // Built in the file's byte order, since the reader keeps values as they stand in the file;
    // turning them into numbers is left to calls such as get_u16.
    const std::vector<tb::bytes> values = {tb::ascii("abc"),
                                           tb::ascii("abcd"),
                                           tb::shorts(o, {7, 8}),
                                           tb::shorts(o, {7, 8, 9}),
                                           tb::rationals(o, {{300, 1}}),
                                           tb::bytes(1, 0xAB)};
    std::size_t i = 0;
    for (ifd_entry &e : list) {
        SCOPED_TRACE(e.tag);
        EXPECT_EQ(e.size, sizes[i]);
        EXPECT_EQ(e.block != nullptr, e.size > 4);
        // An entry has 2 bytes of tag, 2 of type and 4 of count, so its value field starts at byte
        // 8. A small value is thus used in place inside the raw entry.
        EXPECT_EQ(e.data() == e.raw + 8, e.size <= 4);
        EXPECT_EQ(tb::bytes(e.data(), e.data() + values[i].size()), values[i]);
        ++i;
    }
}

// find_entry relies on ascending tags: behind a greater tag it stops, and
// of two entries with one tag it gives the first live one of the type asked.
TEST_P(reader, find_entry_stops_at_a_greater_tag_and_takes_the_first_match) {
    tb::tiff_file t(GetParam());
    const int d = t.add_directory();
    // The tags stand as 10, 20, 20, 30, 15. The two with tag 20 differ in type, which shows which
    // of them was found, and 15 is out of order on purpose.
    t.shorts(d, 0x0010, {1})
        .longs(d, 0x0020, {2})
        .shorts(d, 0x0020, {3})
        .shorts(d, 0x0030, {4})
        .shorts(d, 0x0015, {5});
    open_source(t.build());
    entry_list list = read_ifd(8);

    // Type 0 accepts an entry of any type. Asking for type 3 passes over the LONG entry and gives
    // the SHORT one behind it.
    ASSERT_NE(find_entry(0x0020, 0, list), nullptr);
    EXPECT_EQ(find_entry(0x0020, 0, list)->type, 4u);
    EXPECT_EQ(find_entry(0x0020, 3, list)->type, 3u);
    // The tag is there, but as a SHORT, so asking for a LONG gives null just as for a missing tag.
    // Callers must check the result before using it.
    EXPECT_EQ(find_entry(0x0030, 4, list), nullptr);
    EXPECT_EQ(find_entry(0x0015, 0, list), nullptr) << "stands behind the greater tag 0x0030";

    find_entry(0x0020, 0, list)->live = 0;
    EXPECT_EQ(find_entry(0x0020, 0, list)->type, 3u) << "dropped entries are passed over";
}

// The MakerNote is looked up through the whole directory, the first live
// one in list order; every other lookup still stops at a greater tag.
TEST_P(reader, find_makernote_searches_the_whole_directory) {
    tb::tiff_file t(GetParam());
    const int d = t.add_directory();
    // A001 is greater than both tags that follow it, so an ordinary lookup ends at the first entry
    // and sees neither the notes nor the ISO speed.
    t.shorts(d, 0xA001, {1})
        .undefined(d, 0x927C, tb::text("first note"))
        .shorts(d, 0x8827, {400})
        .undefined(d, 0x927C, tb::text("second note"));
    open_source(t.build());
    entry_list list = read_ifd(8);

    ifd_entry *note = find_makernote(list);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(tb::bytes(note->data(), note->data() + note->size), tb::text("first note"));
    EXPECT_EQ(find_entry(0x927C, 0, list), nullptr) << "stands behind the greater tag 0xA001";
    EXPECT_EQ(find_entry(0x8827, 0, list), nullptr) << "stands behind the greater tag 0xA001";

    // Dropping the first note makes the second one the result. With both dropped the lookup gives
    // null, though both are still in the list.
    note->live = 0;
    note = find_makernote(list);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(tb::bytes(note->data(), note->data() + note->size), tb::text("second note"));
    note->live = 0;
    EXPECT_EQ(find_makernote(list), nullptr);
}

TEST_P(reader, insert_entry_keeps_tag_order_and_passes_over_dropped_entries) {
    // No file is read here, so the byte order has to be set by hand; new_entry writes its raw
    // bytes in that order.
    byte_order = static_cast<std::uint32_t>(GetParam());
    entry_list list;
    for (std::uint32_t tag : {0x0010u, 0x0030u}) {
        list.push_back(new_entry(tag, 3, 1));
    }
    // The list is now 10 (dropped) and 30. Tag 5 is put in front of the first live entry with a
    // greater tag, which is 30, and so lands behind 10. Tag 20 then goes between 5 and 30, and tag
    // 40 to the end.
    list.front().live = 0;
    insert_entry(new_entry(0x0005, 3, 1), list);
    insert_entry(new_entry(0x0020, 5, 1), list);
    insert_entry(new_entry(0x0040, 3, 1), list);
    // Collects dropped entries as well, unlike live_tags, since the place of the new entry
    // relative to the dropped one is what matters.
    std::vector<std::uint32_t> all;
    for (const ifd_entry &e : list) {
        all.push_back(e.tag);
    }
    // 0x0005 goes behind the dropped 0x0010, as insertion passes over it.
    EXPECT_THAT(all, ElementsAre(0x0010, 0x0005, 0x0020, 0x0030, 0x0040));

    const ifd_entry &rational = *find_entry(0x0020, 5, list);
    // One rational is two 32-bit numbers, 8 bytes, so it cannot stand in the entry and needs a
    // block of its own.
    EXPECT_EQ(rational.size, 8u);
    EXPECT_NE(rational.block, nullptr);
    // Tag 0020, type 5, count 1. Only these 8 bytes are compared; the value field behind them is
    // not part of the check.
    const unsigned char expected_raw[8] = {0, 0x20, 0, 5, 0, 0, 0, 1};
    const unsigned char expected_raw_ii[8] = {0x20, 0, 5, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(rational.raw, GetParam() == tb::order::ii ? expected_raw_ii : expected_raw, 8), 0);
}

// IFD0 of a raw file: only the metadata fields stay; the four fields a JPEG
// needs are added when absent, and present ones are not touched.
TEST_P(reader, prune_ifd0_keeps_the_listed_tags_and_adds_missing_ones) {
    const tb::order o = GetParam();
    tb::tiff_file t(o);
    const int ifd0 = t.add_directory(), exif = t.add_directory();
    // Tags FE, 100, 111 and 14A describe the raw image and must go. Of the four fields a JPEG
    // needs only 11A is present, so 11B, 128 and 213 have to be added, each at its place in tag
    // order.
    t.longs(ifd0, 0x00FE, {1})
        .longs(ifd0, 0x0100, {3008})
        .ascii(ifd0, 0x010F, "NIKON CORPORATION")
        .ascii(ifd0, 0x0110, "NIKON D70")
        .longs(ifd0, 0x0111, {4000})
        .rationals(ifd0, 0x011A, {{240, 1}})
        .longs(ifd0, 0x014A, {100, 200})
        .pointer(ifd0, 0x8769, exif)
        .shorts(exif, 0x8827, {200});
    read_source(t.build());

    EXPECT_THAT(live_tags(ifd0_list), ElementsAre(0x010F, 0x0110, 0x011A, 0x011B, 0x0128, 0x0213, 0x8769));
    // The present resolution of 240 must survive. The added 11B below gets 300, so a default
    // written over an existing field would show here.
    EXPECT_EQ(
        tb::bytes(find_entry(0x011A, 0, ifd0_list)->data(), find_entry(0x011A, 0, ifd0_list)->data() + 8),
        tb::rationals(o, {{240, 1}}));
    EXPECT_EQ(
        tb::bytes(find_entry(0x011B, 5, ifd0_list)->data(), find_entry(0x011B, 5, ifd0_list)->data() + 8),
        tb::rationals(o, {{300, 1}}));
    // Both added fields hold a single SHORT with value 2: inches for the resolution unit in 128,
    // co-sited chroma samples in 213.
    for (std::uint32_t tag : {0x0128u, 0x0213u}) {
        const ifd_entry *e = find_entry(tag, 3, ifd0_list);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->count, 1u);
        EXPECT_EQ(get_u16(byte_order, e->data()), 2u);
    }
}

// ---- ISO speed from the MakerNote ------------------------------------------

struct iso_case {
    const char *name;
    tb::makernote_form form;
    tb::order inner; // embedded TIFF header only
    std::vector<tb::entry> entries;
    // What fix_iso returns: 0 when the EXIF directory has a speed afterwards, -1 when none could
    // be found.
    int expected_result;
    std::uint32_t expected_iso; // 0: no ISOSpeedRatings afterwards
};

// The value is encoded at once, so the order passed here must be that of the directory the entry
// goes into, which for an embedded TIFF stream may differ from the file's.
tb::entry short_entry(tb::order o, std::uint16_t tag, std::initializer_list<std::uint32_t> v) {
    return tb::value_entry(tag, 3, tb::shorts(o, v));
}

// In the bare and embedded layouts tag 2 gives the speed itself, as one short or as the second of
// two: {0, 200} means 200. In the header layout tag 6 gives an index, where 0 means 80, 2 means
// 160 and 5 means 100, while 1, 3 and 7 give no speed. In the row with 7 and then 0, an unusable
// entry must not end the search.
std::vector<iso_case> iso_cases(tb::order o) {
    using f = tb::makernote_form;
    // The opposite of the file's order. An embedded stream states its own order, so 640 must be
    // read with that one.
    const tb::order x = o == tb::order::ii ? tb::order::mm : tb::order::ii;
    return {
        {"embedded_two_shorts",
         f::embedded_tiff,
         o,
         {short_entry(o, 0x0001, {1}), short_entry(o, 0x0002, {0, 200})},
         0,
         200},
        {"embedded_other_order", f::embedded_tiff, x, {short_entry(x, 0x0002, {0, 640})}, 0, 640},
        {"embedded_one_short", f::embedded_tiff, o, {short_entry(o, 0x0002, {400})}, 0, 400},
        {"bare_one_short", f::bare_ifd, o, {short_entry(o, 0x0002, {100})}, 0, 100},
        {"bare_speed_zero", f::bare_ifd, o, {short_entry(o, 0x0002, {0, 0})}, -1, 0},
        {"bare_wrong_type", f::bare_ifd, o, {tb::value_entry(0x0002, 4, tb::longs(o, {200}))}, -1, 0},
        {"bare_three_values", f::bare_ifd, o, {short_entry(o, 0x0002, {0, 200, 0})}, -1, 0},
        {"header_index_2", f::nikon_header_ifd, o, {short_entry(o, 0x0006, {2})}, 0, 160},
        {"header_index_5", f::nikon_header_ifd, o, {short_entry(o, 0x0006, {5})}, 0, 100},
        {"header_index_1", f::nikon_header_ifd, o, {short_entry(o, 0x0006, {1})}, -1, 0},
        {"header_index_3", f::nikon_header_ifd, o, {short_entry(o, 0x0006, {3})}, -1, 0},
        {"header_index_7_then_0",
         f::nikon_header_ifd,
         o,
         {short_entry(o, 0x0006, {7}), short_entry(o, 0x0006, {0})},
         0,
         80},
        {"header_ignores_tag_2", f::nikon_header_ifd, o, {short_entry(o, 0x0002, {0, 200})}, -1, 0},
    };
}

TEST_P(reader, fix_iso_takes_the_speed_from_each_makernote_layout) {
    const tb::order o = GetParam();
    for (const iso_case &c : iso_cases(o)) {
        SCOPED_TRACE(c.name);
        clear_tiff_source();
        tb::tiff_file t(o);
        const int ifd0 = t.add_directory(), exif = t.add_directory();
        t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
        // Their tags lie on either side of 8827, so the new ISO entry has to be put between them
        // and cannot simply be appended.
        t.shorts(exif, 0x829A, {1}).shorts(exif, 0x9000, {2});
        t.placed(exif, 0x927C, tb::makernote(c.form, o, tb::directory_of(c.entries), c.inner));
        read_source(t.build());

        EXPECT_EQ(fix_iso(), c.expected_result);
        const ifd_entry *iso = find_entry(0x8827, 0, exif_list);
        // A failed search must leave no entry behind, not even one with the value 0.
        if (c.expected_iso == 0) {
            EXPECT_EQ(iso, nullptr);
            continue;
        }
        ASSERT_NE(iso, nullptr);
        // The result is one SHORT even where the note held two, as only the speed is taken over.
        EXPECT_EQ(iso->type, 3u);
        EXPECT_EQ(iso->count, 1u);
        // Stored in the file's byte order whatever the MakerNote's.
        EXPECT_EQ(get_u16(byte_order, iso->data()), c.expected_iso);
        EXPECT_THAT(live_tags(exif_list), ElementsAre(0x829A, 0x8827, 0x9000, 0x927C));
    }
}

// MakerNotes that cannot give an ISO speed, including directories that
// reach beyond the MakerNote (a sanitizer build catches any read past it).
TEST_P(reader, fix_iso_reports_failure_without_reading_past_the_makernote) {
    const tb::order o = GetParam();
    // Ends right after the count of entries, at 10 + 8 + 2 = 20 bytes, and adds no entry whatever
    // the count says. The callers lengthen it where the note needs room.
    const auto nikon_v2 = [&](std::uint32_t ifd_offset, std::uint32_t count) {
        tb::bytes b = tb::text(std::string("Nikon\0\x02\x10\0\0", 10));
        tb::append_u16(b, tb::order::mm, static_cast<std::uint32_t>(o));
        tb::append_u16(b, o, 42);
        tb::append_u32(b, o, ifd_offset);
        tb::append_u16(b, o, count);
        return b;
    };
    tb::bytes one_entry_short = tb::text(std::string("Nikon\0\x02\x10\0\0", 10));
    {
        tb::tiff_file mn(o); // a real directory, then cut in the middle of its entry
        const int d = mn.add_directory();
        mn.shorts(d, 0x0002, {0, 200});
        tb::bytes full = mn.build();
        // Keeps the 8-byte header, the count and 8 of the entry's 12 bytes. Tag, type and count
        // are there but the value is cut off, so checking only the start of an entry would not be
        // enough.
        one_entry_short.insert(one_entry_short.end(), full.begin(), full.begin() + 8 + 2 + 8);
    }
    // The first note has 17 bytes, one fewer than the 10 of its header and the 8 of a TIFF header
    // together. The offset FFFFFFF0 in the second wraps round to 0 when 16 is added in 32 bits, so
    // a bounds check must not rely on such a sum.
    const std::vector<std::pair<const char *, tb::bytes>> notes = {
        {"shorter_than_18_bytes", tb::text(std::string("Nikon\0\x02\x10\0\0MM\0*\0\0\0", 17))},
        {"directory_offset_beyond", nikon_v2(0xFFFFFFF0, 1)},
        {"directory_offset_at_end", nikon_v2(8, 0)},
        {"count_zero",
         [&] {
             // Made long enough for an entry, so that the count of zero is the only reason to
             // fail.
             auto b = nikon_v2(8, 0);
             b.resize(40, 0);
             return b;
         }()},
        {"count_beyond",
         [&] {
             // Three entries would need 10 + 8 + 2 + 36 = 56 bytes, but the note has 40. The first
             // entry fits, so the whole count has to be checked against the length.
             auto b = nikon_v2(8, 3);
             b.resize(40, 0);
             return b;
         }()},
        {"entry_cut_short", one_entry_short},
    };
    for (const auto &[name, note] : notes) {
        SCOPED_TRACE(name);
        clear_tiff_source();
        tb::tiff_file t(o);
        const int ifd0 = t.add_directory(), exif = t.add_directory();
        t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
        t.undefined(exif, 0x927C, note);
        read_source(t.build());
        EXPECT_EQ(fix_iso(), -1);
        EXPECT_EQ(find_entry(0x8827, 0, exif_list), nullptr);
    }
}

TEST_P(reader, fix_iso_keeps_an_existing_speed_and_fails_without_makernote) {
    const tb::order o = GetParam();
    tb::tiff_file t(o);
    const int ifd0 = t.add_directory(), exif = t.add_directory();
    t.ascii(ifd0, 0x010F, "Nikon").pointer(ifd0, 0x8769, exif);
    // The EXIF directory says 1600 and the note 200. The value in the directory wins, and the
    // count of two live tags shows that no second speed was added.
    t.shorts(exif, 0x8827, {1600});
    t.placed(exif, 0x927C,
             tb::makernote(tb::makernote_form::bare_ifd, o, tb::directory_of({short_entry(o, 2, {200})})));
    read_source(t.build());
    EXPECT_EQ(fix_iso(), 0);
    EXPECT_EQ(get_u16(byte_order, find_entry(0x8827, 0, exif_list)->data()), 1600u);
    EXPECT_EQ(live_tags(exif_list).size(), 2u);

    clear_tiff_source();
    tb::tiff_file bare(o);
    const int b0 = bare.add_directory(), be = bare.add_directory();
    bare.ascii(b0, 0x010F, "Nikon").pointer(b0, 0x8769, be);
    // One entry that is not an ISO speed, so the directory is not empty but offers neither a speed
    // nor a note.
    bare.shorts(be, 0x829A, {1});
    read_source(bare.build());
    EXPECT_EQ(makernote_layout(), MAKERNOTE_NONE);
    EXPECT_EQ(fix_iso(), -1);
}

// "--nomakernote" drops the entry from the output, not from memory: the
// ISO speed still comes from it.
TEST_P(reader, a_dropped_makernote_still_gives_the_iso_speed) {
    const tb::order o = GetParam();
    tb::tiff_file t(o);
    const int ifd0 = t.add_directory(), exif = t.add_directory();
    t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
    t.placed(exif, 0x927C,
             tb::makernote(tb::makernote_form::embedded_tiff, o,
                           tb::directory_of({short_entry(o, 2, {0, 800})}), o));
    // The second argument asks for the MakerNote to be dropped, as the option does.
    read_source(t.build(), true);
    // The pointer must still lead to the entry after the drop, since fix_iso needs its bytes. A
    // reader that erased the entry from the list would break this.
    ASSERT_NE(makernote_entry, nullptr);
    EXPECT_EQ(makernote_entry->live, 0);
    EXPECT_EQ(fix_iso(), 0);
    // Only the new speed is live, so the note gave its value but will not be written.
    EXPECT_THAT(live_tags(exif_list), ElementsAre(0x8827));
}

TEST_P(reader, makernote_layout_tells_the_three_forms_apart) {
    const tb::order o = GetParam();
    const tb::directory dir = tb::directory_of({short_entry(o, 1, {1}), short_entry(o, 2, {0, 100})});
    // For an embedded stream the result is the stream's own byte-order code and not one fixed
    // constant, so both inner orders are tried. The last two notes differ from a valid embedded
    // one in a single byte: 43 in place of 42 falls back to the header layout, and a small "n" to
    // the bare one.
    const std::vector<std::pair<std::function<tb::bytes(std::uint32_t)>, std::uint32_t>> cases = {
        {tb::makernote(tb::makernote_form::bare_ifd, o, dir), MAKERNOTE_BARE_IFD},
        {tb::makernote(tb::makernote_form::nikon_header_ifd, o, dir), MAKERNOTE_HEADER_IFD},
        {tb::makernote(tb::makernote_form::embedded_tiff, o, dir, tb::order::mm), BYTE_ORDER_MM},
        {tb::makernote(tb::makernote_form::embedded_tiff, o, dir, tb::order::ii), BYTE_ORDER_II},
        // "Nikon\0" and a byte-order code not followed by 42.
        {[](std::uint32_t) { return tb::text(std::string("Nikon\0\x02\x10\0\0MM\0\x2b\0\0\0\x08\0\0", 20)); },
         MAKERNOTE_HEADER_IFD},
        // "nikon\0": case matters.
        {[](std::uint32_t) { return tb::text(std::string("nikon\0\x02\x10\0\0MM\0\x2a\0\0\0\x08\0\0", 20)); },
         MAKERNOTE_BARE_IFD},
    };
    for (const auto &[note, layout] : cases) {
        // The layout is found from the note of the current source, so what the previous pass read
        // has to be cleared first.
        clear_tiff_source();
        tb::tiff_file t(o);
        const int ifd0 = t.add_directory(), exif = t.add_directory();
        t.ascii(ifd0, 0x010F, "NIKON").pointer(ifd0, 0x8769, exif);
        t.placed(exif, 0x927C, note);
        read_source(t.build());
        EXPECT_EQ(makernote_layout(), layout);
    }
}

} // namespace
} // namespace smtiff_test
