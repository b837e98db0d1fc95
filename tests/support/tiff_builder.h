// Readable construction of TIFF byte streams for tests.
//
// A tiff_file is a header and a list of directories; build() lays them out
// one after another behind the header, each directly followed by its value
// area (values padded to even offsets), and fills in every offset: value
// offsets, pointer entries that name another directory, and MakerNotes whose
// internal offsets depend on where they land. Corrupt inputs are made by
// overriding what build() would compute: an entry's count or offset, the
// header's IFD0 offset, a directory's next offset.
//
//   tiff_builder::tiff_file t(tiff_builder::order::ii);
//   int ifd0 = t.add_directory(), exif = t.add_directory();
//   t.ascii(ifd0, 0x010F, "NIKON CORPORATION").pointer(ifd0, 0x8769, exif);
//   t.shorts(exif, 0x8827, {200});
//   std::vector<std::uint8_t> bytes = t.build();
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tiff_builder {

using bytes = std::vector<std::uint8_t>;

enum class order : std::uint16_t { mm = 0x4D4D, ii = 0x4949 };

inline void append_u16(bytes &b, order o, std::uint32_t v) {
    const auto hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    if (o == order::ii) {
        b.push_back(lo);
        b.push_back(hi);
    } else {
        b.push_back(hi);
        b.push_back(lo);
    }
}

inline void append_u32(bytes &b, order o, std::uint32_t v) {
    if (o == order::ii) {
        append_u16(b, o, v & 0xFFFF);
        append_u16(b, o, v >> 16);
    } else {
        append_u16(b, o, v >> 16);
        append_u16(b, o, v & 0xFFFF);
    }
}

inline std::uint32_t get_u16(const bytes &b, order o, std::size_t at) {
    return o == order::ii ? (b.at(at) | b.at(at + 1) << 8) : (b.at(at) << 8 | b.at(at + 1));
}

inline std::uint32_t get_u32(const bytes &b, order o, std::size_t at) {
    return o == order::ii ? (get_u16(b, o, at) | get_u16(b, o, at + 2) << 16)
                          : (get_u16(b, o, at) << 16 | get_u16(b, o, at + 2));
}

inline void put_u32(bytes &b, order o, std::size_t at, std::uint32_t v) {
    bytes tmp;
    append_u32(tmp, o, v);
    std::copy(tmp.begin(), tmp.end(), b.begin() + static_cast<long>(at));
}

// Value encoders.
inline bytes shorts(order o, std::initializer_list<std::uint32_t> values) {
    bytes b;
    for (auto v : values) {
        append_u16(b, o, v);
    }
    return b;
}
inline bytes longs(order o, std::initializer_list<std::uint32_t> values) {
    bytes b;
    for (auto v : values) {
        append_u32(b, o, v);
    }
    return b;
}
inline bytes rationals(order o, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
    bytes b;
    for (auto [n, d] : values) {
        append_u32(b, o, n);
        append_u32(b, o, d);
    }
    return b;
}
// With its terminating zero, as TIFF counts ASCII values.
inline bytes ascii(const std::string &text) {
    bytes b(text.begin(), text.end());
    b.push_back(0);
    return b;
}
inline bytes text(const std::string &t) {
    return bytes(t.begin(), t.end());
}

inline constexpr std::uint32_t type_size(std::uint16_t type) {
    constexpr std::uint32_t sizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type >= 1 && type < 13 ? sizes[type] : 1;
}

struct entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 7;
    // Default: the value's size divided by the type's size.
    std::optional<std::uint32_t> count;
    bytes value;
    // A value that depends on its own offset (a MakerNote whose internal
    // offsets count from the outer header); called with its final offset.
    std::function<bytes(std::uint32_t)> placed_value;
    // Index of a directory: the value is that directory's offset (LONG).
    int points_to = -1;
    // Written as the value-or-offset field instead of what build() computes;
    // no value bytes are then laid out.
    std::optional<std::uint32_t> field;
};

struct directory {
    std::vector<entry> entries;
    std::uint32_t next = 0;
    // Written as the entry count instead of the number of entries.
    std::optional<std::uint32_t> count;
};

inline entry value_entry(std::uint16_t tag, std::uint16_t type, bytes value) {
    entry e;
    e.tag = tag;
    e.type = type;
    e.value = std::move(value);
    return e;
}
// An entry with the given count and value-or-offset field and no value.
inline entry field_entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field) {
    entry e;
    e.tag = tag;
    e.type = type;
    e.count = count;
    e.field = field;
    return e;
}
inline entry placed_entry(std::uint16_t tag, std::function<bytes(std::uint32_t)> value) {
    entry e;
    e.tag = tag;
    e.placed_value = std::move(value);
    return e;
}
inline entry pointer_entry(std::uint16_t tag, int target) {
    entry e;
    e.tag = tag;
    e.type = 4;
    e.points_to = target;
    return e;
}
inline directory directory_of(std::vector<entry> entries) {
    directory d;
    d.entries = std::move(entries);
    return d;
}

// One directory and its value area in offset frame `base` (the offset at
// which the directory stands, counted from whatever header its offsets count
// from). dir_offsets resolves pointer entries.
inline bytes encode_directory(order o, const directory &d, std::uint32_t base,
                              const std::vector<std::uint32_t> &dir_offsets = {}) {
    const auto n = static_cast<std::uint32_t>(d.entries.size());
    bytes head, values;
    append_u16(head, o, d.count.value_or(n));
    std::uint32_t value_offset = base + 2 + 12 * n + 4;
    for (const entry &e : d.entries) {
        bytes v = e.value;
        if (e.points_to >= 0) {
            v = longs(o, {dir_offsets.at(static_cast<std::size_t>(e.points_to))});
        } else if (e.placed_value) {
            const auto size = e.placed_value(0).size();
            v = size > 4 ? e.placed_value(value_offset + static_cast<std::uint32_t>(values.size()))
                         : e.placed_value(0);
        }
        const std::uint16_t type = e.points_to >= 0 ? 4 : e.type;
        append_u16(head, o, e.tag);
        append_u16(head, o, type);
        append_u32(head, o, e.count.value_or(static_cast<std::uint32_t>(v.size() / type_size(type))));
        if (e.field) {
            append_u32(head, o, *e.field);
        } else if (v.size() <= 4) {
            v.resize(4, 0);
            head.insert(head.end(), v.begin(), v.end());
        } else {
            append_u32(head, o, value_offset + static_cast<std::uint32_t>(values.size()));
            values.insert(values.end(), v.begin(), v.end());
            if (v.size() % 2 != 0) {
                values.push_back(0);
            }
        }
    }
    append_u32(head, o, d.next);
    head.insert(head.end(), values.begin(), values.end());
    return head;
}

enum class makernote_form { bare_ifd, nikon_header_ifd, embedded_tiff };

// A Nikon MakerNote of one of the three forms, for tiff_file::placed().
// bare_ifd and nikon_header_ifd use the outer byte order and offsets from
// the outer TIFF header; embedded_tiff carries its own header ("Nikon\0",
// version 2.10, TIFF header at byte 10 in `inner`, directory at byte 18).
inline std::function<bytes(std::uint32_t)> makernote(makernote_form form, order outer, directory dir,
                                                     order inner = order::mm) {
    return [=](std::uint32_t at) {
        bytes b;
        switch (form) {
        case makernote_form::bare_ifd:
            return encode_directory(outer, dir, at);
        case makernote_form::nikon_header_ifd: {
            b = text(std::string("Nikon\0\x01\x00", 8));
            bytes d = encode_directory(outer, dir, at + 8);
            b.insert(b.end(), d.begin(), d.end());
            return b;
        }
        case makernote_form::embedded_tiff: {
            b = text(std::string("Nikon\0\x02\x10\x00\x00", 10));
            append_u16(b, order::mm, static_cast<std::uint32_t>(inner));
            append_u16(b, inner, 42);
            append_u32(b, inner, 8);
            bytes d = encode_directory(inner, dir, 8);
            b.insert(b.end(), d.begin(), d.end());
            return b;
        }
        }
        return b;
    };
}

class tiff_file {
  public:
    explicit tiff_file(order o) : order_(o) {}

    order byte_order() const { return order_; }

    int add_directory() {
        dirs_.emplace_back();
        return static_cast<int>(dirs_.size()) - 1;
    }
    directory &dir(int i) { return dirs_.at(static_cast<std::size_t>(i)); }

    tiff_file &add(int d, entry e) {
        dir(d).entries.push_back(std::move(e));
        return *this;
    }
    tiff_file &ascii(int d, std::uint16_t tag, const std::string &t) {
        return add(d, value_entry(tag, 2, tiff_builder::ascii(t)));
    }
    tiff_file &shorts(int d, std::uint16_t tag, std::initializer_list<std::uint32_t> v) {
        return add(d, value_entry(tag, 3, tiff_builder::shorts(order_, v)));
    }
    tiff_file &longs(int d, std::uint16_t tag, std::initializer_list<std::uint32_t> v) {
        return add(d, value_entry(tag, 4, tiff_builder::longs(order_, v)));
    }
    tiff_file &rationals(int d, std::uint16_t tag,
                         std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> v) {
        return add(d, value_entry(tag, 5, tiff_builder::rationals(order_, v)));
    }
    tiff_file &undefined(int d, std::uint16_t tag, bytes v) {
        return add(d, value_entry(tag, 7, std::move(v)));
    }
    tiff_file &pointer(int d, std::uint16_t tag, int target) { return add(d, pointer_entry(tag, target)); }
    tiff_file &placed(int d, std::uint16_t tag, std::function<bytes(std::uint32_t)> v) {
        return add(d, placed_entry(tag, std::move(v)));
    }

    // The header's IFD0 offset instead of 8.
    tiff_file &first_ifd(std::uint32_t offset) {
        first_ifd_ = offset;
        return *this;
    }

    // Offset at which directory i stands in build()'s output.
    std::uint32_t offset_of(int i) const { return offsets().at(static_cast<std::size_t>(i)); }

    bytes build() const {
        const auto offs = offsets();
        bytes b;
        append_u16(b, order::mm, static_cast<std::uint32_t>(order_));
        append_u16(b, order_, 42);
        append_u32(b, order_, first_ifd_.value_or(8));
        for (std::size_t i = 0; i < dirs_.size(); ++i) {
            bytes d = encode_directory(order_, dirs_[i], offs[i], offs);
            b.insert(b.end(), d.begin(), d.end());
        }
        return b;
    }

  private:
    std::vector<std::uint32_t> offsets() const {
        // Directory sizes do not depend on where they stand, so lay them out
        // with placeholder offsets first.
        std::vector<std::uint32_t> offs(dirs_.size(), 0);
        std::uint32_t at = 8;
        for (std::size_t i = 0; i < dirs_.size(); ++i) {
            offs[i] = at;
            at += static_cast<std::uint32_t>(encode_directory(order_, dirs_[i], at, offs).size());
        }
        return offs;
    }

    order order_;
    std::vector<directory> dirs_;
    std::optional<std::uint32_t> first_ifd_;
};

} // namespace tiff_builder
