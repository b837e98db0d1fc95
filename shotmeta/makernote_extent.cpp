// Walking a MakerNote's directories, finding the bytes they reference, and
// building the value that carries them.
//
// The walk works in source coordinates (offsets from the source's TIFF
// header, which is where the reader took the MakerNote from). Every value,
// nested directory and data block a directory names is a reference: a range
// of the source plus the entry (or entries) that name it. References within
// the counted bytes stay where they are. The others are grouped: those that
// start within what is already carried, or at most GAP bytes after it,
// extend the counted bytes; the rest form pieces of adjacent ranges, each
// placed behind the MakerNote at an even position. An offset that names a
// piece moves by the piece's shift (its new place minus its old one), in the
// MakerNote's own frame; offsets into the counted bytes or their extension
// keep their value. For layouts whose offsets count from the source's TIFF
// header, the write then moves every offset field the walk found by the
// MakerNote's own delta.
//
// The source is untrusted: directory tables are read with their length
// checked against the source, references beyond it are left out, a
// directory is walked once (a second pointer to it, or one nested too deep,
// is left out too), and no range longer than the room is ever read.
#include "makernote_extent.h"

#include "cli.h"
#include "maker_notes.h"

#include "exif_block.h"
#include "exif_extract.h"
#include "guarded_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>

namespace shotmeta {

namespace {

// Bytes between two ranges that are still copied along to keep them in one
// piece: fill bytes that align values, nothing more.
constexpr std::uint64_t GAP = 16;
// Nested directories below the MakerNote's own: Nikon's go one level deep.
constexpr int MAX_DEPTH = 4;

constexpr nested_directory_tag NIKON_NESTED[] = {
    {0x0011, "PreviewIFD"},
    {0x0E10, "NikonScanIFD"},
};
constexpr data_block_tags NIKON_BLOCKS[] = {
    {0x0201, 0x0202, "PreviewImage"},
};

} // namespace

const makernote_layout_row NIKON_BARE_LAYOUT = {
    "Nikon, directory at byte 0", offsets_from::source_tiff_header, 0, 0, 0, NIKON_NESTED, NIKON_BLOCKS};
const makernote_layout_row NIKON_HEADER_LAYOUT = {
    "Nikon, directory at byte 8", offsets_from::source_tiff_header, 0, 8, 0, NIKON_NESTED, NIKON_BLOCKS};
const makernote_layout_row NIKON_EMBEDDED_LAYOUT = {"Nikon, TIFF header at byte 10",
                                                    offsets_from::embedded_tiff_header,
                                                    10,
                                                    0,
                                                    0,
                                                    NIKON_NESTED,
                                                    NIKON_BLOCKS};

carried_makernote carried_note;

const makernote_layout_row *nikon_layout_row(std::uint32_t layout) {
    switch (layout) {
    case MAKERNOTE_NONE:
        return nullptr;
    case MAKERNOTE_BARE_IFD:
        return &NIKON_BARE_LAYOUT;
    case MAKERNOTE_HEADER_IFD:
        return &NIKON_HEADER_LAYOUT;
    default:
        return &NIKON_EMBEDDED_LAYOUT;
    }
}

namespace {

enum class cause : std::uint8_t { none, outside_source, unreadable, no_room };

struct reference {
    enum class kind : std::uint8_t { value, directory, block } what;
    int dir = 0;                    // the directory whose entry names it
    std::uint32_t entry = 0;        // that entry
    std::uint32_t length_entry = 0; // block: the entry of its length
    std::uint64_t start = 0;        // source range
    std::uint64_t length = 0;
    int child = -1; // directory: the one it names
    cause dropped = cause::none;
    int piece = -1; // where it is carried; 0 = the MakerNote
};

struct directory {
    std::uint64_t start = 0; // source offset of its count
    std::uint32_t count = 0;
    std::vector<unsigned char> table; // count, entries and (nested) next offset
    const char *name = nullptr;       // null for the MakerNote's own
    int named_by = -1;                // the reference that names it
};

struct piece {
    std::uint64_t start = 0, end = 0; // source range
    std::uint64_t at = 0;             // position in the new value
};

class walk {
  public:
    walk(const makernote_layout_row &row, const ifd_entry &note)
        : row_(row), note_(note.data()), note_src_(get_u32(byte_order, note.raw + 8)), note_size_(note.size),
          source_end_(source_length()) {}

    // Reads the MakerNote's own directory and every directory below it.
    // False when the own directory cannot be walked.
    bool run();
    // Leaves out references until the value fits in room bytes; its size.
    std::uint64_t fit(std::uint64_t room);
    bool changes_nothing() const;
    std::vector<unsigned char> build(std::uint32_t type_bytes, std::vector<std::uint32_t> &fields) const;
    std::string warnings() const;
    std::string describe(const reference &r, bool with_size) const;
    std::uint32_t order() const { return order_; }

  private:
    bool within_note(std::uint64_t start, std::uint64_t length) const {
        return start >= note_src_ && start + length <= note_src_ + note_size_;
    }
    bool within_source(std::uint64_t start, std::uint64_t length) const {
        return start + length <= source_end_;
    }
    bool fetch(std::uint64_t start, std::uint64_t length, unsigned char *out) const;
    int read_directory(std::uint64_t start, const char *name, int named_by);
    void walk_directory(int d, int depth);
    void add_blocks(int d);
    const nested_directory_tag *nested_tag(std::uint32_t tag) const;
    // The source offset an offset of the MakerNote names. In 32 bits, as
    // readers add them: an offset below an embedded header's position
    // names bytes in front of it.
    std::uint64_t at_offset(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(base_src_ + offset);
    }
    bool live(const reference &r) const;
    std::vector<piece> plan(std::vector<int> &piece_of) const;
    static std::uint64_t size_of(const std::vector<piece> &pieces);

    const makernote_layout_row &row_;
    const unsigned char *note_;
    std::uint64_t note_src_, note_size_, source_end_;
    std::uint32_t order_ = 0;
    std::uint64_t base_src_ = 0; // source offset that offsets count from
    std::vector<directory> dirs_;
    std::vector<reference> refs_;
};

bool walk::fetch(std::uint64_t start, std::uint64_t length, unsigned char *out) const {
    if (within_note(start, length)) {
        std::memcpy(out, note_ + (start - note_src_), length);
        return true;
    }
    return within_source(start, length) && read_source_bytes(start, static_cast<std::uint32_t>(length), out);
}

const nested_directory_tag *walk::nested_tag(std::uint32_t tag) const {
    for (const nested_directory_tag &n : row_.nested) {
        if (n.tag == tag) {
            return &n;
        }
    }
    return nullptr;
}

int walk::read_directory(std::uint64_t start, const char *name, int named_by) {
    unsigned char head[2];
    if (!fetch(start, 2, head)) {
        return -1;
    }
    directory d;
    d.start = start;
    d.count = get_u16(order_, head);
    d.name = name;
    d.named_by = named_by;
    d.table.resize(2 + 12 * std::size_t{d.count} + 4);
    if (!fetch(start, d.table.size(), d.table.data())) {
        return -1;
    }
    dirs_.push_back(std::move(d));
    return static_cast<int>(dirs_.size()) - 1;
}

bool walk::run() {
    std::uint64_t start = 0;
    if (row_.base == offsets_from::embedded_tiff_header) {
        if (note_size_ < row_.base_at + 8) {
            return false;
        }
        order_ = get_u16(BYTE_ORDER_MM, note_ + row_.base_at);
        base_src_ = note_src_ + row_.base_at;
        start = row_.base_at + std::uint64_t{get_u32(order_, note_ + row_.base_at + 4)};
    } else {
        order_ = row_.byte_order != 0 ? row_.byte_order : byte_order;
        base_src_ = row_.base == offsets_from::makernote_start ? note_src_ : 0;
        start = row_.directory_at;
    }
    // The MakerNote's own directory lies within its counted bytes (its next
    // offset need not), as the rebase has always required.
    if (start + 2 > note_size_) {
        return false;
    }
    const std::uint32_t n = get_u16(order_, note_ + start);
    if (n == 0 || start + 2 + 12 * std::uint64_t{n} > note_size_) {
        return false;
    }
    const bool moves = row_.base == offsets_from::source_tiff_header;
    for (std::uint32_t i = 0; i < n; ++i) {
        // An entry of unknown type in a directory whose offsets move cannot
        // be moved: the MakerNote format message, as before.
        if (moves && !valid_type(get_u16(order_, note_ + start + 2 + 12 * i + 2))) {
            return false;
        }
    }
    directory own;
    own.start = note_src_ + start;
    own.count = n;
    own.table.assign(note_ + start, note_ + start + 2 + 12 * std::size_t{n});
    dirs_.push_back(std::move(own));
    walk_directory(0, 0);
    return true;
}

void walk::walk_directory(int d, int depth) {
    const std::uint32_t n = dirs_[static_cast<std::size_t>(d)].count;
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned char *e = dirs_[static_cast<std::size_t>(d)].table.data() + 2 + 12 * std::size_t{i};
        const std::uint32_t tag = get_u16(order_, e);
        const std::uint32_t type = get_u16(order_, e + 2);
        const std::uint32_t count = get_u32(order_, e + 4);
        const std::uint64_t field = get_u32(order_, e + 8);
        // Type 13 (IFD) is a LONG that names a directory.
        if (!valid_type(type) && type != 13) {
            continue; // no reader knows its size, none follows it
        }
        reference r{};
        r.dir = d;
        r.entry = i;
        r.start = at_offset(field);
        const nested_directory_tag *nested = nested_tag(tag);
        if (nested != nullptr && (type == 4 || type == 13) && count == 1) {
            r.what = reference::kind::directory;
            const bool seen = std::any_of(dirs_.begin(), dirs_.end(),
                                          [&](const directory &x) { return x.start == r.start; });
            if (seen || depth + 1 > MAX_DEPTH) {
                r.dropped = cause::unreadable;
                refs_.push_back(r);
                continue;
            }
            const int ref_index = static_cast<int>(refs_.size());
            refs_.push_back(r);
            const int child = read_directory(r.start, nested->name, ref_index);
            reference &named = refs_[static_cast<std::size_t>(ref_index)];
            if (child < 0) {
                named.dropped = cause::outside_source;
                continue;
            }
            named.child = child;
            named.length = dirs_[static_cast<std::size_t>(child)].table.size();
            walk_directory(child, depth + 1);
            continue;
        }
        const std::uint64_t bytes = std::uint64_t{count} * (type == 13 ? 4 : type_size[type]);
        if (bytes <= 4) {
            continue;
        }
        r.what = reference::kind::value;
        r.length = bytes;
        if (!within_note(r.start, r.length) && !within_source(r.start, r.length)) {
            r.dropped = cause::outside_source;
        }
        refs_.push_back(r);
    }
    add_blocks(d);
}

void walk::add_blocks(int d) {
    const directory &dir = dirs_[static_cast<std::size_t>(d)];
    for (const data_block_tags &b : row_.blocks) {
        std::optional<std::uint32_t> offset_entry, length_entry;
        std::uint64_t offset = 0, length = 0;
        for (std::uint32_t i = 0; i < dir.count; ++i) {
            const unsigned char *e = dir.table.data() + 2 + 12 * std::size_t{i};
            const std::uint32_t type = get_u16(order_, e + 2);
            if (get_u32(order_, e + 4) != 1 || (type != 3 && type != 4)) {
                continue;
            }
            const std::uint32_t value = type == 3 ? get_u16(order_, e + 8) : get_u32(order_, e + 8);
            const std::uint32_t tag = get_u16(order_, e);
            if (tag == b.offset_tag && !offset_entry) {
                offset_entry = i;
                offset = value;
            } else if (tag == b.length_tag && !length_entry) {
                length_entry = i;
                length = value;
            }
        }
        // A SHORT offset cannot be rewritten to a place beyond 65535, so
        // only a LONG one is followed; a block of no bytes names nothing.
        if (!offset_entry || !length_entry || length == 0 ||
            get_u16(order_, dir.table.data() + 2 + 12 * std::size_t{*offset_entry} + 2) != 4) {
            continue;
        }
        reference r{};
        r.what = reference::kind::block;
        r.dir = d;
        r.entry = *offset_entry;
        r.length_entry = *length_entry;
        r.start = at_offset(offset);
        r.length = length;
        if (!within_note(r.start, r.length) && !within_source(r.start, r.length)) {
            r.dropped = cause::outside_source;
        }
        refs_.push_back(r);
    }
}

bool walk::live(const reference &r) const {
    const reference *at = &r;
    for (;;) {
        if (at->dropped != cause::none) {
            return false;
        }
        const int by = dirs_[static_cast<std::size_t>(at->dir)].named_by;
        if (by < 0) {
            return true;
        }
        at = &refs_[static_cast<std::size_t>(by)];
    }
}

// The pieces the value is made of, the first one the counted bytes and
// their contiguous extension; piece_of[i] is the piece that carries
// reference i (-1: not carried).
std::vector<piece> walk::plan(std::vector<int> &piece_of) const {
    piece_of.assign(refs_.size(), -1);
    std::vector<int> order(refs_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return refs_[static_cast<std::size_t>(a)].start < refs_[static_cast<std::size_t>(b)].start;
    });
    std::vector<piece> pieces{{note_src_, note_src_ + note_size_, 0}};
    std::vector<int> others;
    for (int i : order) {
        const reference &r = refs_[static_cast<std::size_t>(i)];
        if (!live(r)) {
            continue;
        }
        if (r.start >= note_src_ && r.start <= pieces[0].end + GAP) {
            pieces[0].end = std::max(pieces[0].end, r.start + r.length);
            piece_of[static_cast<std::size_t>(i)] = 0;
        } else {
            others.push_back(i);
        }
    }
    for (int i : others) {
        const reference &r = refs_[static_cast<std::size_t>(i)];
        if (pieces.size() == 1 || r.start > pieces.back().end + GAP) {
            pieces.push_back({r.start, r.start + r.length, 0});
        } else {
            pieces.back().end = std::max(pieces.back().end, r.start + r.length);
        }
        piece_of[static_cast<std::size_t>(i)] = static_cast<int>(pieces.size()) - 1;
    }
    std::uint64_t at = 0;
    for (piece &p : pieces) {
        p.at = at + (at & 1);
        at = p.at + (p.end - p.start);
    }
    return pieces;
}

std::uint64_t walk::size_of(const std::vector<piece> &pieces) {
    return pieces.back().at + (pieces.back().end - pieces.back().start);
}

std::uint64_t walk::fit(std::uint64_t room) {
    // Candidates to leave out, largest first: a preview image goes before
    // the small values and tables around it.
    std::vector<int> outside;
    for (std::size_t i = 0; i < refs_.size(); ++i) {
        const reference &r = refs_[i];
        if (r.dropped == cause::none && !within_note(r.start, r.length)) {
            if (r.length > room) {
                refs_[i].dropped = cause::no_room; // never read
            } else {
                outside.push_back(static_cast<int>(i));
            }
        }
    }
    std::stable_sort(outside.begin(), outside.end(), [&](int a, int b) {
        return refs_[static_cast<std::size_t>(a)].length > refs_[static_cast<std::size_t>(b)].length;
    });
    std::vector<int> piece_of;
    const auto size_without = [&](std::size_t k) {
        for (std::size_t j = 0; j < outside.size(); ++j) {
            refs_[static_cast<std::size_t>(outside[j])].dropped = j < k ? cause::no_room : cause::none;
        }
        const std::uint64_t size = size_of(plan(piece_of));
        return size + (size & 1);
    };
    // Leaving out more never makes the value larger but for a fill byte, so
    // a binary search finds about how many must go, and a few steps settle
    // it.
    std::size_t lo = 0, hi = outside.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (size_without(mid) <= room) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    std::size_t k = lo;
    while (k < outside.size() && size_without(k) > room) {
        ++k;
    }
    return size_without(k);
}

bool walk::changes_nothing() const {
    for (const reference &r : refs_) {
        if (r.dropped != cause::none || !within_note(r.start, r.length)) {
            return false;
        }
    }
    return true;
}

std::vector<unsigned char> walk::build(std::uint32_t type_bytes, std::vector<std::uint32_t> &fields) const {
    std::vector<int> piece_of;
    const std::vector<piece> pieces = plan(piece_of);
    std::uint64_t size = size_of(pieces);
    size += (type_bytes - size % type_bytes) % type_bytes;
    std::vector<unsigned char> out(size, 0);
    std::memcpy(out.data(), note_, note_size_);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const std::uint64_t from = p == 0 ? pieces[0].start + note_size_ : pieces[p].start;
        const std::uint64_t at = pieces[p].at + (from - pieces[p].start);
        if (pieces[p].end > from) {
            // Checked against the source's length when the walk made them.
            static_cast<void>(
                read_source_bytes(from, static_cast<std::uint32_t>(pieces[p].end - from), out.data() + at));
        }
    }
    const auto shift_of = [&](int p) {
        const piece &x = pieces[static_cast<std::size_t>(p)];
        return static_cast<std::uint32_t>(note_src_ + x.at - x.start);
    };
    // Where a directory's table now stands in the value.
    const auto position_of = [&](int d) -> std::uint64_t {
        const directory &dir = dirs_[static_cast<std::size_t>(d)];
        if (dir.named_by < 0) {
            return dir.start - note_src_;
        }
        const int p = piece_of[static_cast<std::size_t>(dir.named_by)];
        return pieces[static_cast<std::size_t>(p)].at +
               (dir.start - pieces[static_cast<std::size_t>(p)].start);
    };
    const bool moves = row_.base == offsets_from::source_tiff_header;
    for (std::size_t d = 0; d < dirs_.size(); ++d) {
        const directory &dir = dirs_[d];
        if (dir.named_by >= 0 && piece_of[static_cast<std::size_t>(dir.named_by)] < 0) {
            continue; // left out
        }
        // Per entry: keep it, and the reference whose offset it holds.
        std::vector<int> named(dir.count, -1);
        std::vector<bool> keep(dir.count, true);
        for (std::size_t i = 0; i < refs_.size(); ++i) {
            const reference &r = refs_[i];
            if (r.dir != static_cast<int>(d)) {
                continue;
            }
            if (piece_of[i] < 0) {
                keep[r.entry] = false;
                if (r.what == reference::kind::block) {
                    keep[r.length_entry] = false;
                }
            } else {
                named[r.entry] = static_cast<int>(i);
            }
        }
        const std::uint64_t at = position_of(static_cast<int>(d));
        const std::uint64_t shift = piece_of.empty() || dir.named_by < 0
                                        ? 0
                                        : shift_of(piece_of[static_cast<std::size_t>(dir.named_by)]);
        unsigned char *table = out.data() + at;
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < dir.count; ++i) {
            if (!keep[i]) {
                continue;
            }
            unsigned char *e = table + 2 + 12 * std::size_t{kept};
            std::memmove(e, dir.table.data() + 2 + 12 * std::size_t{i}, 12);
            if (named[i] >= 0) {
                const int p = piece_of[static_cast<std::size_t>(named[i])];
                put_u32(order_, e + 8, get_u32(order_, e + 8) + shift_of(p));
                if (moves) {
                    fields.push_back(static_cast<std::uint32_t>(at + 2 + 12 * std::uint64_t{kept} + 8));
                }
            }
            ++kept;
        }
        if (kept == dir.count && dir.named_by < 0) {
            continue; // the own directory's count and next offset stay as they are
        }
        put_u16(order_, table, kept);
        // The next offset goes behind the entries kept, and the bytes the
        // entries left out held are cleared, within the table's own bytes:
        // the own directory's next offset may lie beyond the count.
        unsigned char next[4] = {};
        bool has_next = true;
        if (dir.named_by < 0) {
            const std::uint64_t old_next = dir.start - note_src_ + 2 + 12 * std::uint64_t{dir.count};
            has_next = old_next + 4 <= note_size_;
            if (has_next) {
                std::memcpy(next, note_ + old_next, 4);
            }
        } else if (!moves && shift == 0) {
            std::memcpy(next, dir.table.data() + 2 + 12 * std::size_t{dir.count}, 4);
        }
        // (A nested directory's next offset is followed by no reader, and
        // once moved it would name foreign bytes: it becomes 0.)
        const std::size_t end = 2 + 12 * std::size_t{dir.count} + (has_next ? 4 : 0);
        std::size_t at_next = 2 + 12 * std::size_t{kept};
        if (has_next) {
            std::memcpy(table + at_next, next, 4);
            at_next += 4;
        }
        std::memset(table + at_next, 0, end - at_next);
    }
    return out;
}

std::string walk::describe(const reference &r, bool with_size) const {
    const directory &dir = dirs_[static_cast<std::size_t>(r.dir)];
    const std::uint32_t tag = get_u16(order_, dir.table.data() + 2 + 12 * std::size_t{r.entry});
    char text[128];
    const std::string size = with_size ? ", " + std::to_string(r.length) + " bytes" : "";
    const nested_directory_tag *nested = r.what == reference::kind::directory ? nested_tag(tag) : nullptr;
    if (nested != nullptr) {
        std::snprintf(text, sizeof text, "%s (tag 0x%04X%s)", nested->name, tag, size.c_str());
        return text;
    }
    if (r.what == reference::kind::block) {
        const std::uint32_t length_tag =
            get_u16(order_, dir.table.data() + 2 + 12 * std::size_t{r.length_entry});
        const char *name = "data";
        for (const data_block_tags &b : row_.blocks) {
            name = b.offset_tag == tag ? b.name : name;
        }
        std::snprintf(text, sizeof text, "%s (tags 0x%04X and 0x%04X%s)", name, tag, length_tag,
                      size.c_str());
        return text;
    }
    std::snprintf(text, sizeof text, "%s%stag 0x%04X%s%s%s", dir.name != nullptr ? dir.name : "",
                  dir.name != nullptr ? " " : "", tag, with_size ? " (" : "",
                  with_size ? size.c_str() + 2 : "", with_size ? ")" : "");
    return text;
}

std::string walk::warnings() const {
    std::string lines;
    for (const cause c : {cause::outside_source, cause::unreadable, cause::no_room}) {
        std::string items;
        for (const reference &r : refs_) {
            // What lies below a directory left out goes with it unnamed.
            const int by = dirs_[static_cast<std::size_t>(r.dir)].named_by;
            if (r.dropped == c && (by < 0 || live(refs_[static_cast<std::size_t>(by)]))) {
                items += (items.empty() ? "" : ", ") + describe(r, c == cause::no_room);
            }
        }
        if (items.empty()) {
            continue;
        }
        const char *why = c == cause::outside_source ? "it lies outside the source file"
                          : c == cause::unreadable   ? "its directory is named twice or nested too deep"
                                                     : "it does not fit in the EXIF segment";
        lines += "WARNING: MakerNote data left out, as " + std::string(why) + ": " + items + ".\n";
    }
    return lines;
}

} // namespace

std::string carry_makernote_extent(const makernote_layout_row &row, ifd_entry &note, std::uint64_t room) {
    carried_note = {};
    walk w(row, note);
    if (!w.run()) {
        return "";
    }
    carried_note.walked = true;
    carried_note.order = w.order();
    const std::uint32_t type_bytes = valid_type(note.type) ? type_size[note.type] : 1;
    w.fit(room - std::min<std::uint64_t>(room, type_bytes - 1));
    std::vector<unsigned char> value = w.build(type_bytes, carried_note.source_offset_fields);
    if (w.changes_nothing()) {
        return ""; // the fields found are those of the counted bytes as they are
    }
    note.block.reset(static_cast<unsigned char *>(malloc_or_exit(value.size())));
    std::memcpy(note.block.get(), value.data(), value.size());
    note.view = nullptr;
    note.size = static_cast<std::uint32_t>(value.size());
    note.count = note.size / type_bytes;
    put_u32(byte_order, note.raw + 4, note.count);
    return w.warnings();
}

std::string carry_makernote() {
    ifd_entry *note = makernote_entry;
    if (note == nullptr || note->live == 0 || note->size <= 4) {
        return "";
    }
    // A DNG's MakerNote: what lies beyond its bytes was in another file.
    if (dng_makernote()) {
        return "";
    }
    // Another maker's MakerNote under "--anymake": the row of its form, if
    // it has one (maker_notes.h walks the others itself).
    const makernote_layout_row *row = opt_any_make != 0 && !nikon_makernote()
                                          ? anymake_layout_row()
                                          : nikon_layout_row(makernote_layout());
    const std::uint64_t length = exif_segment_length();
    if (row == nullptr || length > static_cast<std::uint64_t>(MAX_EXIF_SEGMENT_LENGTH)) {
        return "";
    }
    const std::uint64_t counted = note->size + (note->size & 1);
    return carry_makernote_extent(*row, *note, MAX_EXIF_SEGMENT_LENGTH - (length - counted));
}

} // namespace shotmeta
