// HEIF meta box walking (see heif_boxes.h). Every read is bounded by the
// box it belongs to; a box that does not fit ends the walk, and what was
// found so far is answered.
#include "heif_boxes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace pxk {
namespace {

// Digs out of a HEIF file's meta box what ipma links to each item: turn, mirror and crop flags,
// the declared size (ispe) and the size its HEVC or AV1 headers state. heif_items finds the meta
// box; items_of collects the ipco properties and resolves the ipma entries through apply_property,
// which hands hvcC and av1C bodies to the two header parsers. An AV1 item still without a coded
// size gets a second try from its own data, located through iloc. coded_size_fits then compares
// the two sizes before any decode. The readers throw Error when the bytes run out, so a caller
// that wants to go on without the value has to catch it.
std::uint32_t be16(Bytes b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2)
        fail(PXK_ERR_TRUNCATED);
    return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t be32(Bytes b, std::size_t at) {
    if (at > b.size() || b.size() - at < 4)
        fail(PXK_ERR_TRUNCATED);
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Both members are views into the walked buffer, so a Box must not outlive the file bytes.
struct Box {
    std::string_view type;
    Bytes body;
};

// The box at pos of b; pos moves past it. False at the end or on a box
// that does not fit.
bool next_box(Bytes b, std::size_t &pos, Box &box) {
    // The subtraction cannot wrap as long as pos starts within b: pos moves only after a box was
    // found to fit in what is left.
    if (b.size() - pos < 8)
        return false;
    std::uint64_t size = be32(b, pos);
    std::size_t header = 8;
    // Size 1 announces a 64-bit size after the type, which makes the header 16 bytes; size 0 means
    // the box runs to the end of its parent.
    if (size == 1) {
        if (b.size() - pos < 16)
            return false;
        size = static_cast<std::uint64_t>(be32(b, pos + 8)) << 32 | be32(b, pos + 12);
        header = 16;
    } else if (size == 0) {
        size = b.size() - pos;
    }
    // A size below the header would wrap the body length and could leave pos standing still, so it
    // ends the walk too.
    if (size < header || size > b.size() - pos)
        return false;
    box.type = std::string_view(reinterpret_cast<const char *>(b.data() + pos + 4), 4);
    box.body = b.subspan(pos + header, static_cast<std::size_t>(size) - header);
    pos += static_cast<std::size_t>(size);
    return true;
}

// Body of the first direct child of that type. A missing child and an empty one look the same, so
// callers test the size before reading.
Bytes child(Bytes parent, std::string_view type) {
    std::size_t pos = 0;
    Box box;
    while (next_box(parent, pos, box))
        if (box.type == type)
            return box.body;
    return {};
}

// Bits of a NAL unit's payload with its emulation prevention bytes
// (00 00 03) taken out, or of an AV1 OBU.
class Bits {
  public:
    // Escaping is undone up front so that bit positions count payload bits alone: 00 00 03 01
    // becomes 00 00 01. The zero count restarts after a dropped 03, as the bytes that follow it
    // form a new run. AV1 has no such escapes and passes false.
    Bits(Bytes b, bool unescape) {
        int zeros = 0;
        for (const std::uint8_t c : b) {
            if (unescape && zeros >= 2 && c == 3) {
                zeros = 0;
                continue;
            }
            zeros = c == 0 ? zeros + 1 : 0;
            bytes_.push_back(c);
        }
    }
    // Bits come highest first within a byte. Running off the end throws, so the parsers need no
    // length checks of their own.
    std::uint32_t bit() {
        if (pos_ >= bytes_.size() * 8)
            fail(PXK_ERR_TRUNCATED);
        const std::uint32_t v = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return v;
    }
    // n may be at most 32; beyond that the first bits read would be shifted out.
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 1 | bit();
        return v;
    }
    void skip(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            bit();
    }
    // Exp-Golomb, as HEVC codes sizes; beyond 32 bits is no real size.
    std::uint32_t ue() {
        // The loop also consumes the 1 that ends the zeros, and as many bits as there were zeros
        // follow. For 00101: two zeros, then 01, so 4 - 1 + 1 = 4.
        int zeros = 0;
        while (bit() == 0)
            if (++zeros > 31)
                fail(PXK_ERR_CORRUPT);
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }
    // AV1's uvlc().
    std::uint32_t uvlc() {
        int zeros = 0;
        while (bit() == 0)
            if (++zeros >= 32)
                return UINT32_MAX;
        return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + bits(zeros));
    }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// pic_width/height_in_luma_samples of the first SPS of an hvcC.
bool hevc_coded_size(Bytes hvcc, std::uint32_t &w, std::uint32_t &h) {
    // The fixed part of an hvcC is 23 bytes, the last of which counts the arrays of NAL units.
    if (hvcc.size() < 23)
        return false;
    const unsigned arrays = hvcc[22];
    std::size_t pos = 23;
    for (unsigned a = 0; a < arrays; ++a) {
        if (pos + 3 > hvcc.size())
            return false;
        const unsigned type = hvcc[pos] & 0x3Fu;
        const unsigned n = be16(hvcc, pos + 1);
        pos += 3;
        for (unsigned i = 0; i < n; ++i) {
            // be16 throws unless two bytes are left, so pos stays within hvcc after the step and
            // the subtraction below cannot wrap.
            const std::size_t len = be16(hvcc, pos);
            pos += 2;
            if (len > hvcc.size() - pos)
                return false;
            if (type == 33 && len > 2) { // SPS
                // The NAL unit's own two-byte header is left out. The size lies behind fields of
                // varying length, so each one before it has to be stepped over exactly.
                Bits b(hvcc.subspan(pos + 2, len - 2), true);
                b.skip(4); // sps_video_parameter_set_id
                const unsigned sub_layers = b.bits(3);
                b.skip(1);  // sps_temporal_id_nesting_flag
                b.skip(96); // general profile, tier and level
                unsigned profile_present = 0, level_present = 0;
                // The flags of all sub-layers come first and their data after them, hence the two
                // masks, with bit s for sub-layer s.
                for (unsigned s = 0; s < sub_layers; ++s) {
                    profile_present |= b.bit() << s;
                    level_present |= b.bit() << s;
                }
                // With any sub-layers present, the flag pairs are padded to eight: 2 sub-layers
                // leave 6 pairs, 12 bits, to skip.
                if (sub_layers > 0)
                    b.skip(2 * (8 - sub_layers));
                for (unsigned s = 0; s < sub_layers; ++s) {
                    if (profile_present & (1u << s))
                        b.skip(88);
                    if (level_present & (1u << s))
                        b.skip(8);
                }
                b.ue(); // sps_seq_parameter_set_id
                // Chroma format 3 (4:4:4) alone carries the extra flag; missing it would shift the
                // width and height by a bit.
                if (b.ue() == 3)
                    b.skip(1); // separate_colour_plane_flag
                // These are sizes before the conformance window crops them, so they may exceed the
                // visible picture by some padding.
                w = b.ue();
                h = b.ue();
                return true;
            }
            pos += len;
        }
    }
    return false;
}

// max_frame_width/height of the first sequence header among AV1 OBUs
// (the configOBUs of an av1C, or the start of an item's data).
bool av1_obus_coded_size(Bytes obus, std::uint32_t &w, std::uint32_t &h) {
    std::size_t pos = 0;
    while (pos < obus.size()) {
        const unsigned header = obus[pos++];
        const unsigned type = (header >> 3) & 15u;
        if (header & 4u) // extension
            ++pos;
        // Without a size field the OBU takes all that is left. The min guards against an extension
        // flag on the last byte, which puts pos one past the end.
        std::size_t size = obus.size() - std::min(pos, obus.size());
        if (header & 2u) { // leb128 size
            size = 0;
            // Seven bits a byte, lowest group first, until a byte without the top bit: 80 01 gives
            // 0 + (1 << 7) = 128. Eight bytes make 56 bits at most.
            for (int i = 0; i < 8; ++i) {
                if (pos >= obus.size())
                    return false;
                const unsigned c = obus[pos++];
                size |= static_cast<std::size_t>(c & 0x7Fu) << (7 * i);
                if ((c & 0x80u) == 0)
                    break;
            }
        }
        if (pos > obus.size() || size > obus.size() - pos)
            return false;
        const Bytes av1c = obus; // the OBU's payload is obus[pos, pos + size)
        if (type == 1) { // sequence header
            Bits b(av1c.subspan(pos, size), false);
            b.skip(4); // seq_profile, still_picture
            // The reduced header has just a 5-bit level before the frame size; the full one has
            // timing, decoder model and operating points, whose lengths depend on earlier flags.
            if (b.bit()) { // reduced_still_picture_header
                b.skip(5);
            } else {
                bool decoder_model = false;
                unsigned delay_bits = 0;
                if (b.bit()) { // timing_info_present_flag
                    b.skip(64);
                    if (b.bit())
                        b.uvlc();
                    decoder_model = b.bit() != 0;
                    if (decoder_model) {
                        // The width of the two delay fields that operating points may carry; it is
                        // stored less one and needed again in the loop below.
                        delay_bits = b.bits(5) + 1;
                        b.skip(32 + 5 + 5);
                    }
                }
                const bool display_delay = b.bit() != 0;
                const unsigned points = b.bits(5) + 1;
                for (unsigned i = 0; i < points; ++i) {
                    b.skip(12);
                    // The tier bit exists only for levels above 7.
                    if (b.bits(5) > 7)
                        b.skip(1);
                    if (decoder_model && b.bit())
                        b.skip(2 * delay_bits + 1);
                    if (display_delay && b.bit())
                        b.skip(4);
                }
            }
            // Both field widths precede both values, so this order of reads matters. Widths and
            // values are stored less one: a field of 11 means 12 bits, and 4031 in them means 4032
            // pixels.
            const int wbits = static_cast<int>(b.bits(4)) + 1;
            const int hbits = static_cast<int>(b.bits(4)) + 1;
            w = b.bits(wbits) + 1;
            h = b.bits(hbits) + 1;
            return true;
        }
        pos += size;
    }
    return false;
}

struct Property {
    std::string_view type;
    Bytes body;
};

// Folds one property into the item; a later one of the same type overwrites an earlier one, and
// unknown types are ignored.
void apply_property(const Property &p, HeifItem &item) {
    if (p.type == "irot") {
        item.turned = true;
        // The angle counts quarter turns, so an odd one (90 or 270 degrees) swaps the sides. An
        // irot of angle 0 still marks the item as turned.
        if (!p.body.empty() && (p.body[0] & 1u) != 0)
            item.quarter = true;
    } else if (p.type == "imir") {
        item.turned = true;
    } else if (p.type == "clap") {
        item.cropped = true;
    } else if (p.type == "ispe" && p.body.size() >= 12) {
        // The first four bytes are the box's version and flags.
        item.ispe_w = be32(p.body, 4);
        item.ispe_h = be32(p.body, 8);
    } else if (p.type == "hvcC") {
        // block is the largest coding block of the codec, by which a coded size may exceed ispe;
        // it is set only once a size was parsed.
        if (hevc_coded_size(p.body, item.coded_w, item.coded_h))
            item.block = 64;
    } else if (p.type == "av1C") {
        item.av1 = true;
        // The OBUs follow four bytes of configuration and may be absent; items_of then looks in
        // the item's data.
        if (p.body.size() > 4 && av1_obus_coded_size(p.body.subspan(4), item.coded_w, item.coded_h))
            item.block = 128;
    }
}

// iloc states the width of its own fields; width 0 means the field is absent and reads as 0.
std::uint64_t be_n(Bytes b, std::size_t at, unsigned n) {
    if (n != 0 && n != 4 && n != 8)
        fail(PXK_ERR_CORRUPT);
    if (at > b.size() || b.size() - at < n)
        fail(PXK_ERR_TRUNCATED);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = v << 8 | b[at + i];
    return v;
}

// The first bytes (up to 4 KiB) of an item's data, by its iloc entry:
// from the file, or from the meta box's idat; empty when not found.
Bytes item_data_start(Bytes file, Bytes iloc, Bytes idat, std::uint32_t id) {
    if (iloc.size() < 8)
        return {};
    const unsigned version = iloc[0];
    // Each width is a nibble: 0x44 means 4-byte offsets and 4-byte lengths. The index width exists
    // from version 1 on.
    const unsigned offset_size = iloc[4] >> 4, length_size = iloc[4] & 15u;
    const unsigned base_size = iloc[5] >> 4, index_size = version >= 1 ? iloc[5] & 15u : 0;
    std::size_t pos = 6;
    std::uint32_t count = 0;
    if (version < 2) {
        count = be16(iloc, pos);
        pos += 2;
    } else {
        count = be32(iloc, pos);
        pos += 4;
    }
    // Entries vary in length, so those of other items must be parsed in full to reach the wanted
    // one.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t item = 0;
        if (version < 2) {
            item = be16(iloc, pos);
            pos += 2;
        } else {
            item = be32(iloc, pos);
            pos += 4;
        }
        unsigned method = 0;
        if (version >= 1) {
            method = be16(iloc, pos) & 15u;
            pos += 2;
        }
        pos += 2; // data_reference_index
        const std::uint64_t base = be_n(iloc, pos, base_size);
        pos += base_size;
        const std::uint32_t extents = be16(iloc, pos);
        pos += 2;
        for (std::uint32_t e = 0; e < extents; ++e) {
            // This step is unchecked by itself; the be_n calls after it reject a position past the
            // end.
            pos += index_size;
            const std::uint64_t offset = be_n(iloc, pos, offset_size);
            pos += offset_size;
            const std::uint64_t length = be_n(iloc, pos, length_size);
            pos += length_size;
            // Only the first extent is used, as the sequence header is expected at the start of
            // the data.
            if (item != id || e != 0)
                continue;
            const Bytes from = method == 0 ? file : method == 1 ? idat : Bytes{};
            const std::uint64_t at = base + offset;
            if (at >= from.size())
                return {};
            // Length 0 stands for all the rest of the source.
            const std::uint64_t n = std::min<std::uint64_t>({length == 0 ? from.size() - at : length,
                                                             from.size() - at, 4096});
            return from.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
        }
    }
    return {};
}

std::vector<HeifItem> items_of(Bytes file, Bytes meta) {
    std::vector<HeifItem> items;
    if (meta.size() < 4)
        return items;
    const Bytes iprp = child(meta.subspan(4), "iprp");
    const Bytes ipco = child(iprp, "ipco");
    const Bytes ipma = child(iprp, "ipma");
    std::vector<Property> props; // ipma counts them from 1
    std::size_t pos = 0;
    Box box;
    // Unknown types are kept as well: ipma refers to properties by position, and dropping one
    // would shift all the later ones.
    while (next_box(ipco, pos, box))
        props.push_back({box.type, box.body});
    if (ipma.size() < 8)
        return items;
    const unsigned version = ipma[0];
    const bool wide_index = (ipma[3] & 1u) != 0;
    const std::uint32_t entries = be32(ipma, 4);
    pos = 8;
    // The count comes from the file and may be huge, so the end of the box also stops the loop.
    for (std::uint32_t e = 0; e < entries && pos < ipma.size(); ++e) {
        HeifItem item;
        if (version < 1) {
            item.id = be16(ipma, pos);
            pos += 2;
        } else {
            item.id = be32(ipma, pos);
            pos += 4;
        }
        if (pos >= ipma.size())
            break;
        const unsigned n = ipma[pos++];
        for (unsigned i = 0; i < n; ++i) {
            std::uint32_t index = 0;
            if (wide_index) {
                // The top bit marks a property as essential and is masked off, leaving 15 bits
                // here and 7 in the narrow form. Index 0 means no property.
                index = be16(ipma, pos) & 0x7FFFu;
                pos += 2;
            } else {
                if (pos >= ipma.size())
                    fail(PXK_ERR_TRUNCATED);
                index = ipma[pos++] & 0x7Fu;
            }
            if (index >= 1 && index <= props.size())
                apply_property(props[index - 1], item);
        }
        items.push_back(item);
    }
    // AV1 items usually keep their sequence header in their data only.
    const Bytes iloc = child(meta.subspan(4), "iloc");
    const Bytes idat = child(meta.subspan(4), "idat");
    for (HeifItem &item : items) {
        if (!item.av1 || item.coded_w != 0)
            continue;
        // Caught per item, so that one bad location does not lose the whole list.
        try {
            const Bytes data = item_data_start(file, iloc, idat, item.id);
            if (av1_obus_coded_size(data, item.coded_w, item.coded_h))
                item.block = 128;
        } catch (const Error &) {
            // an iloc cut short: libheif judges the item
        }
    }
    return items;
}

// 1080 in blocks of 64 gives 1143 / 64 = 17 blocks, 1088. block must not be 0, and 64 bits keep
// the sum from wrapping for any 32-bit size.
std::uint64_t round_up(std::uint64_t v, std::uint64_t block) {
    return (v + block - 1) / block * block;
}

} // namespace

// Reads the first top-level meta box. An empty list can mean no meta box, no associations or an
// Error on the way, so callers must treat it as nothing known.
std::vector<HeifItem> heif_items(Bytes f) {
    try {
        std::size_t pos = 0;
        Box box;
        while (next_box(f, pos, box))
            if (box.type == "meta")
                return items_of(f, box.body);
    } catch (const Error &) {
        // a box cut short: what libheif makes of it decides
    }
    return {};
}

bool coded_size_fits(const HeifItem &item) {
    // An unknown size proves nothing, so the item passes; this also keeps a zero block out of
    // round_up.
    if (item.coded_w == 0 || item.coded_h == 0 || item.ispe_w == 0 || item.ispe_h == 0 || item.block == 0)
        return true;
    const auto fits = [&](std::uint64_t w, std::uint64_t h) {
        return item.coded_w <= round_up(w, item.block) && item.coded_h <= round_up(h, item.block);
    };
    // ispe may hold the turned size, so both ways round are accepted. Coded 4032x3024 in blocks of
    // 64 against an ispe of 3024x4032 fails first, as 4032 > 3072, and passes with the sides
    // swapped.
    return fits(item.ispe_w, item.ispe_h) || fits(item.ispe_h, item.ispe_w);
}

} // namespace pxk
