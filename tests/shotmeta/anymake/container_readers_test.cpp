// The container readers on small built files: where they find the TIFF
// structure, and how they answer lengths and offsets that do not fit (a
// hostile file must be called corrupted, never read beyond its end), forms
// this program does not read, and files without EXIF data.
#include "container_input.h"
#include "container_readers.h"
#include "guarded_io.h"
#include "source_kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;
using shotmeta::find_status;

// Takes a std::string so that a caller can pass an explicit length and keep NUL bytes, as the MRW
// block names need.
bytes text(const std::string &s) {
    return bytes(s.begin(), s.end());
}
// The wide parameter lets sizes and sums be passed without a cast; only the low 32 bits are
// written, highest byte first.
bytes be32(std::uint64_t v) {
    return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
// RIFF stores its sizes lowest byte first, so the WebP cases use this in place of be32.
bytes le32(std::uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
}
bytes be16(std::uint32_t v) {
    return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}
bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}
// An ISO base media box; a size of 0 means its true size.
bytes box(const std::string &type, const bytes &body, std::uint64_t size = 0) {
    // The size field counts its own 8 header bytes, so a 4-byte body gives 12. As 0 is taken to
    // mean the true size, a box whose stored size really is 0 has to be written by hand, as one
    // JPEG XL case does.
    return cat({be32(size != 0 ? size : 8 + body.size()), text(type), body});
}
// A complete little TIFF structure: header, one entry, no values.
const bytes TIFF = {'I', 'I', 42, 0, 8, 0,   0,   0,   1, 0, 0x0F, 0x01, 2,
                    0,   4,   0,  0, 0, 'A', 'B', 'C', 0, 0, 0,    0,    0};

struct reader_case {
    const char *name;
    bytes file;
    // Each row carries its own reader, so one test body serves every format.
    std::function<shotmeta::find_result(const shotmeta::container_input &)> reader;
    find_status status;
    std::uint64_t offset; // of the TIFF header, when found
    // Compared for the Brotli status too, where the window covers the compressed bytes; for the
    // other statuses it is not looked at.
    std::uint64_t length;
};

shotmeta::find_result heif(const shotmeta::container_input &in) {
    return shotmeta::find_heif_exif(in);
}
shotmeta::find_result png(const shotmeta::container_input &in) {
    return shotmeta::find_png_exif(in);
}
shotmeta::find_result webp(const shotmeta::container_input &in) {
    return shotmeta::find_webp_exif(in);
}
shotmeta::find_result jxl(const shotmeta::container_input &in) {
    return shotmeta::find_jxl_exif(in);
}
shotmeta::find_result mrw(const shotmeta::container_input &in) {
    return shotmeta::find_mrw_exif(in);
}
shotmeta::find_result raf(const shotmeta::container_input &in) {
    return shotmeta::find_raf_exif(in);
}

const bytes PNG_SIGNATURE = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The default cannot be 0, because 0 is a real length (IEND has no data). The length leaves out
// the type and checksum, so a chunk takes 12 bytes more than its data: 25 for a 13-byte IHDR. The
// checksum is written as 0, so the cases that expect success rely on the reader not verifying it.
bytes png_chunk(const std::string &type, const bytes &data, std::uint64_t length = ~0ULL) {
    return cat({be32(length != ~0ULL ? length : data.size()), text(type), data, be32(0)});
}

// The RIFF size counts from "WEBP" onwards, hence 4 plus the chunks, without the first 8 bytes. A
// reader must keep chunks inside this size.
bytes webp_file(const bytes &chunks, std::uint32_t riff_size = 0) {
    return cat({text("RIFF"), le32(riff_size != 0 ? riff_size : 4 + chunks.size()), text("WEBP"), chunks});
}

const bytes JXL_SIGNATURE = {0, 0, 0, 12, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

// A HEIF file whose meta box lists an Exif item (number 1) and locates it
// with iloc version 1, construction method `method`, at `offset` with
// `length`, in `extents` extents; the Exif payload follows the meta box.
bytes heif_file(std::uint32_t method, std::uint32_t extents, bool payload_in_idat,
                std::uint32_t item_count = 1, std::uint32_t length_delta = 0,
                std::uint32_t located_item = 1) {
    // The leading 6 is the distance from behind this field to the TIFF header, which is the length
    // of "Exif" and two zero bytes.
    const bytes payload = cat({be32(6), text("Exif"), {0, 0}, TIFF});
    const bytes infe = box("infe", cat({{2, 0, 0, 0}, be16(1), be16(0), text("Exif")}));
    const bytes iinf = box("iinf", cat({{0, 0, 0, 0}, be16(1), infe}));
    // Called twice: first with offset 0 just to measure the box, then with the real offset once
    // the layout is known.
    auto iloc_for = [&](std::uint32_t offset) {
        // located_item can differ from the item number 1 that iinf declares, which leaves the Exif
        // item without a location.
        bytes item = cat({be16(located_item), be16(method), be16(0), be16(extents)});
        for (std::uint32_t e = 0; e < extents; ++e) {
            // length_delta stretches the claimed length beyond the payload, while the bytes in the
            // file stay the same. With several extents, each one names the same place.
            item = cat({item, be32(offset), be32(payload.size() + length_delta)});
        }
        // offset_size 4, length_size 4, base_offset_size 0, index_size 0
        return box("iloc", cat({{1, 0, 0, 0}, {0x44, 0x00}, be16(item_count), item}));
    };
    const bytes ftyp = box("ftyp", cat({text("heic"), be32(0), text("mif1")}));
    const bytes idat = payload_in_idat ? box("idat", payload) : bytes{};
    // The iloc box's size does not depend on the offset it holds.
    const std::size_t meta_size = 8 + 4 + iinf.size() + iloc_for(0).size() + idat.size();
    // With method 1 the offset counts from the start of the idat body, so it is 0; with method 0
    // it counts from the start of the file, where the payload follows ftyp and meta.
    const std::uint32_t offset = payload_in_idat ? 0 : static_cast<std::uint32_t>(ftyp.size() + meta_size);
    const bytes meta = box("meta", cat({{0, 0, 0, 0}, iinf, iloc_for(offset), idat}));
    return cat({ftyp, meta, payload_in_idat ? bytes{} : payload});
}

// Builds one row per situation. Expected offsets are written as sums that follow the layout, so
// each term can be matched to a piece of the file; rows that expect neither a TIFF structure nor
// Brotli data carry 0, 0.
std::vector<reader_case> cases() {
    // The prefixed form found in WebP chunks and JPEG segments; where it is used, the expected
    // offset ends in + 6 and the length stays T.
    const bytes exif6 = cat({text("Exif"), {0, 0}, TIFF});
    // 26 bytes: 8 of header, 2 for the entry count, 12 for the entry and 4 for the link to the
    // next directory.
    const std::uint64_t T = TIFF.size();
    const bytes heif_one = heif_file(0, 1, false);
    const bytes heif_idat = heif_file(1, 1, true);
    // Found by searching for the bytes, so the expectation does not repeat the arithmetic of
    // heif_file.
    const std::uint64_t idat_tiff = static_cast<std::uint64_t>(
        std::search(heif_idat.begin(), heif_idat.end(), TIFF.begin(), TIFF.end()) - heif_idat.begin());
    // PNG: 8 of signature, 25 of IHDR and 8 of chunk header put the TIFF data at 41. WebP: the
    // 3-byte VP8X chunk is padded to 4, so it takes 12 bytes, and EXIF data starts at 12 + 12 + 8;
    // a reader that skipped the padding would lose its place. RAF: 16 + 68 + two 4-byte fields
    // make the preview start at 92. The HEIF row with count 0xFFFF also asks for item 7, so the
    // first entry does not match and the search has to run into the end of the box.
    return {
        {"png: eXIf after IHDR", cat({PNG_SIGNATURE, png_chunk("IHDR", bytes(13)), png_chunk("eXIf", TIFF)}),
         png, find_status::found, 8 + 25 + 8, T},
        {"png: no eXIf before IEND",
         cat({PNG_SIGNATURE, png_chunk("IHDR", bytes(13)), png_chunk("IEND", {}), png_chunk("eXIf", TIFF)}),
         png, find_status::no_exif, 0, 0},
        {"png: chunk longer than the file", cat({PNG_SIGNATURE, png_chunk("eXIf", TIFF, 100000)}), png,
         find_status::corrupted, 0, 0},
        {"png: chunk length above 2^31", cat({PNG_SIGNATURE, png_chunk("eXIf", TIFF, 0x80000000U)}), png,
         find_status::corrupted, 0, 0},
        {"webp: EXIF behind an odd chunk, Exif prefix passed over",
         webp_file(cat({text("VP8X"), le32(3), {1, 2, 3, 0}, text("EXIF"), le32(exif6.size()), exif6})), webp,
         find_status::found, 12 + 12 + 8 + 6, T},
        {"webp: EXIF without prefix", webp_file(cat({text("EXIF"), le32(T), TIFF})), webp, find_status::found,
         20, T},
        {"webp: chunk beyond the RIFF size", webp_file(cat({text("EXIF"), le32(1000), TIFF})), webp,
         find_status::corrupted, 0, 0},
        {"webp: no EXIF", webp_file(cat({text("VP8 "), le32(4), {0, 0, 0, 0}})), webp, find_status::no_exif,
         0, 0},
        {"jxl: Exif box", cat({JXL_SIGNATURE, box("Exif", cat({be32(6), text("Exif"), {0, 0}, TIFF}))}), jxl,
         find_status::found, 12 + 8 + 4 + 6, T},
        {"jxl: Exif box to the end of the file (size 0)",
         cat({JXL_SIGNATURE, be32(0), text("Exif"), be32(0), TIFF}), jxl, find_status::found, 12 + 12, T},
        {"jxl: Brotli box", cat({JXL_SIGNATURE, box("brob", cat({text("Exif"), bytes(20, 0x55)}))}), jxl,
         find_status::brotli, 12 + 8 + 4, 20},
        {"jxl: offset beyond the box", cat({JXL_SIGNATURE, box("Exif", cat({be32(1000), TIFF}))}), jxl,
         find_status::corrupted, 0, 0},
        {"jxl: box smaller than its header", cat({JXL_SIGNATURE, be32(4), text("Exif"), TIFF}), jxl,
         find_status::corrupted, 0, 0},
        {"heif: one extent in the file", heif_one, heif, find_status::found, heif_one.size() - T, T},
        {"heif: in idat", heif_idat, heif, find_status::found, idat_tiff, T},
        {"heif: two extents", heif_file(0, 2, false), heif, find_status::unsupported, 0, 0},
        {"heif: an item count far beyond the box", heif_file(0, 1, false, 0xFFFF, 0, 7), heif,
         find_status::corrupted, 0, 0},
        {"heif: the Exif item nowhere in iloc", heif_file(0, 1, false, 1, 0, 7), heif, find_status::corrupted,
         0, 0},
        {"heif: extent longer than the file", heif_file(0, 1, false, 1, 1000), heif, find_status::corrupted,
         0, 0},
        {"heif: no meta box", box("ftyp", text("heic")), heif, find_status::no_exif, 0, 0},
        {"mrw: TTW block",
         cat({text(std::string("\0MRM", 4)), be32(8 + 8 + T), text(std::string("\0PRD", 4)), be32(0),
              text(std::string("\0TTW", 4)), be32(T), TIFF}),
         mrw, find_status::found, 8 + 8 + 8, T},
        {"mrw: TTW beyond the header",
         cat({text(std::string("\0MRM", 4)), be32(8 + T), text(std::string("\0TTW", 4)), be32(T + 50), TIFF}),
         mrw, find_status::corrupted, 0, 0},
        {"raf: preview beyond the file", cat({text("FUJIFILMCCD-RAW "), bytes(68, 0), be32(200), be32(50)}),
         raf, find_status::corrupted, 0, 0},
        {"raf: the preview's EXIF segment",
         cat({text("FUJIFILMCCD-RAW "),
              bytes(68, 0),
              be32(92),
              be32(2 + 4 + 6 + T + 2),
              {0xFF, 0xD8, 0xFF, 0xE1},
              be16(2 + 6 + T),
              exif6,
              {0xFF, 0xD9}}),
         raf, find_status::found, 92 + 2 + 4 + 6, T},
    };
}

// GoogleTest finds this by argument lookup and uses it in failure messages; without it the struct
// would be dumped as raw bytes.
void PrintTo(const reader_case &c, std::ostream *os) {
    *os << c.name;
}

class container_readers : public testing::TestWithParam<reader_case> {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side from sharing a file. Cases
        // within one process reuse the name, each after the previous one was removed.
        path_ = std::filesystem::temp_directory_path() / ("smcontainer." + std::to_string(::getpid()));
    }
    void TearDown() override {
        // The open input is shared state outside the fixture. It is closed here so the next case
        // starts without it, and only if it is open, since a test may end before open_input
        // succeeds.
        if (shotmeta::in_file != nullptr) {
            shotmeta::close_input();
        }
        std::filesystem::remove(path_);
    }
    std::filesystem::path path_;
};

TEST_P(container_readers, find_the_tiff_structure_or_say_why_not) {
    const reader_case &c = GetParam();
    {
        // The inner block ends the stream's life, which flushes and closes the file before it is
        // opened for reading.
        std::ofstream out(path_, std::ios::binary);
        out.write(reinterpret_cast<const char *>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    }
    shotmeta::open_input(path_.c_str());
    // Takes no argument, so the input has to be open before this line.
    const shotmeta::container_input in;
    const shotmeta::find_result result = c.reader(in);
    // Compared as int so that a failure prints plain numbers.
    EXPECT_EQ(static_cast<int>(result.status), static_cast<int>(c.status));
    if (c.status == find_status::found || c.status == find_status::brotli) {
        EXPECT_EQ(result.window.offset, c.offset);
        EXPECT_EQ(result.window.length, c.length);
    }
}

INSTANTIATE_TEST_SUITE_P(shotmeta, container_readers, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<reader_case> &param_info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique. "png: eXIf after IHDR" becomes
                             // "png__eXIf_after_IHDR", so two case names must differ in more than
                             // their punctuation.
                             std::string name = param_info.param.name;
                             for (char &ch : name) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can hold.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(container_detection, kinds_by_their_first_bytes) {
    using shotmeta::container_kind;
    // Only the first bytes are given, not whole files. An ftyp box is told apart by the brand
    // behind its type, so "isom" stays unknown although the box is well formed. The empty row
    // passes size 0, where no byte may be read.
    const std::vector<std::pair<bytes, container_kind>> table = {
        {text("FUJIFILMCCD-RAW 0201"), container_kind::raf},
        {text(std::string("\0MRM\0\0\0\0", 8)), container_kind::mrw},
        {PNG_SIGNATURE, container_kind::png},
        {cat({text("RIFF"), le32(4), text("WEBP")}), container_kind::webp},
        {JXL_SIGNATURE, container_kind::jxl},
        {{0xFF, 0x0A, 0, 0}, container_kind::jxl_codestream},
        {box("ftyp", text("crx ")), container_kind::cr3},
        {box("ftyp", text("heic")), container_kind::heif},
        {box("ftyp", text("avif")), container_kind::heif},
        {box("ftyp", text("mif1")), container_kind::heif},
        {box("ftyp", text("isom")), container_kind::unknown}, // an MP4
        {text("RIFF\0\0\0\0AVI "), container_kind::unknown},
        {text("FUJIFILM"), container_kind::unknown}, // too short for the RAF header
        {{}, container_kind::unknown},
    };
    for (const auto &[head, kind] : table) {
        EXPECT_EQ(static_cast<int>(shotmeta::detect_container(head.data(), head.size())),
                  static_cast<int>(kind))
            << std::string(head.begin(), head.end());
    }
}

} // namespace
