// Readable construction of JPEG byte streams for tests.
//
//   auto jpeg = jpeg_builder().soi().app0_jfif().segment(0xDB, bytes(65, 1))
//                   .fill(2).segment(0xC0, sof).sos(scan_header, scan_data).eoi().data();
//
// Every segment method writes one 0xFF before its marker; fill(n) adds n more
// 0xFF bytes in front of the next marker. segment_with_length writes any
// length field (also wrong ones) in front of the given payload, so corrupt
// files read like the valid ones. Nothing here checks the result: the point
// is to be able to build broken streams as easily as sound ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace test_jpeg {

using bytes = std::vector<unsigned char>;

inline bytes text(std::string_view s) {
    return bytes(s.begin(), s.end());
}

inline bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// A small TIFF structure as it follows "Exif\0\0" in an APP1 segment: header
// in the given order ('M' or 'I'), IFD0 at offset 8 with one ASCII entry
// (tag 0x010F Make, value inline when it fits) and no next directory.
inline bytes tiff_with_make(char order, std::string_view make) {
    const bool big = order == 'M';
    bytes t;
    auto u16 = [&](std::uint32_t v) {
        if (big) {
            t.push_back(static_cast<unsigned char>(v >> 8));
            t.push_back(static_cast<unsigned char>(v));
        } else {
            t.push_back(static_cast<unsigned char>(v));
            t.push_back(static_cast<unsigned char>(v >> 8));
        }
    };
    auto u32 = [&](std::uint32_t v) {
        if (big) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    const auto count = static_cast<std::uint32_t>(make.size() + 1);
    t.push_back(static_cast<unsigned char>(order));
    t.push_back(static_cast<unsigned char>(order));
    u16(42);
    u32(8);
    u16(1);
    u16(0x010F);
    u16(2);
    u32(count);
    if (count <= 4) {
        bytes inline_value(4, 0);
        for (std::size_t i = 0; i < make.size(); ++i) {
            inline_value[i] = static_cast<unsigned char>(make[i]);
        }
        t.insert(t.end(), inline_value.begin(), inline_value.end());
        u32(0);
    } else {
        u32(8 + 2 + 12 + 4);
        u32(0);
        t.insert(t.end(), make.begin(), make.end());
        t.push_back(0);
    }
    return t;
}

// The payload of an EXIF APP1 segment: "Exif\0\0" and a TIFF structure.
inline bytes exif_payload(const bytes &tiff) {
    return concat({text(std::string_view("Exif\0\0", 6)), tiff});
}

// The payload of an XMP APP1 segment.
inline bytes xmp_payload(std::string_view packet) {
    return concat({text(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29)), text(packet)});
}

class jpeg_builder {
  public:
    jpeg_builder &soi() { return marker(0xD8); }
    jpeg_builder &eoi() { return marker(0xD9); }

    // A marker without a length field (SOI, EOI, TEM, RSTn).
    jpeg_builder &marker(std::uint8_t code) {
        data_.push_back(0xFF);
        data_.push_back(code);
        return *this;
    }

    // A segment whose length field is the payload size + 2.
    jpeg_builder &segment(std::uint8_t code, const bytes &payload) {
        return segment_with_length(code, static_cast<std::uint16_t>(payload.size() + 2), payload);
    }

    jpeg_builder &segment_with_length(std::uint8_t code, std::uint16_t length, const bytes &payload) {
        marker(code);
        data_.push_back(static_cast<unsigned char>(length >> 8));
        data_.push_back(static_cast<unsigned char>(length & 0xFF));
        return raw(payload);
    }

    jpeg_builder &app0_jfif() {
        return segment(0xE0, bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
    }
    jpeg_builder &app1_exif(const bytes &tiff) { return segment(0xE1, exif_payload(tiff)); }
    jpeg_builder &app1_xmp(std::string_view packet) { return segment(0xE1, xmp_payload(packet)); }

    // n extra 0xFF fill bytes before the next marker.
    jpeg_builder &fill(std::size_t n) {
        data_.insert(data_.end(), n, 0xFF);
        return *this;
    }

    // Start of scan: its header payload, then the entropy-coded data as given
    // (stuffed 0xFF 0x00 pairs and RSTn markers are the caller's business).
    jpeg_builder &sos(const bytes &header, const bytes &scan_data) {
        segment(0xDA, header);
        return raw(scan_data);
    }

    jpeg_builder &raw(const bytes &b) {
        data_.insert(data_.end(), b.begin(), b.end());
        return *this;
    }

    [[nodiscard]] const bytes &data() const { return data_; }

  private:
    bytes data_;
};

} // namespace test_jpeg
