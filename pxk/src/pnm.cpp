// The PNM family (PBM, PGM, PPM), our own code: plain (ASCII) and raw
// variants, maximum values up to 65535.
//
// PBM reads as 1 bpp with the palette white, black (bit 1 is black in the
// file, so the bits copy straight); PGM as 8 bpp grey, or 48 bpp when its
// maximum is above 255; PPM as 24 or 48 bpp. Samples are scaled to the full
// range of the output depth. The writer chooses the variant from the
// depth: 1 bpp gives PBM, 8 bpp with a grey palette PGM, other 8 bpp
// pictures PPM, 24 and 48 bpp PPM (maximum 255 and 65535).
//
// PAM (netpbm's P7) is a type of its own, so that the depths each type
// claims stay true: it reads the tuple types BLACKANDWHITE (1 bpp),
// GRAYSCALE (8 bpp grey, 48 bpp above a maximum of 255), GRAYSCALE_ALPHA
// (32 or 64 bpp), RGB (24 or 48) and RGB_ALPHA (32 or 64), with the _ALPHA
// types also recognised by their depth alone; and writes 1 bpp as
// BLACKANDWHITE, grey 8 bpp as GRAYSCALE, other 8 bpp and 24 bpp as RGB,
// 32 as RGB_ALPHA, 48 as RGB and 64 as RGB_ALPHA of maximum 65535.
// Like raw PNM of maximum 255, PAM files of maximum 255 keep only their
// first bytes in memory and read their rows straight from the file.
#include "private.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace pxk {
namespace {

struct PnmHeader {
    char kind = 0; // '1' to '6'
    int width = 0;
    int height = 0;
    unsigned maxval = 1;
    std::size_t data = 0; // offset of the first sample
};

bool space(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void skip_space(Bytes f, std::size_t &p) {
    while (p < f.size()) {
        if (f[p] == '#') {
            while (p < f.size() && f[p] != '\n' && f[p] != '\r')
                ++p;
        } else if (space(f[p])) {
            ++p;
        } else {
            return;
        }
    }
}

// A decimal number of the header or of a plain file, bounded so a long run
// of digits cannot overflow.
unsigned long long number(Bytes f, std::size_t &p) {
    skip_space(f, p);
    if (p >= f.size())
        fail(PXK_ERR_TRUNCATED);
    if (f[p] < '0' || f[p] > '9')
        fail(PXK_ERR_CORRUPT);
    unsigned long long v = 0;
    while (p < f.size() && f[p] >= '0' && f[p] <= '9') {
        v = v * 10 + (f[p] - '0');
        if (v > 0xFFFFFFFFull)
            fail(PXK_ERR_CORRUPT);
        ++p;
    }
    return v;
}

// The header at the start of f; `size` is the whole file's size (f may be
// only its first bytes).
PnmHeader parse(Bytes f, std::uint64_t size, Info &info) {
    if (f.size() < 2 || f[0] != 'P' || f[1] < '1' || f[1] > '6')
        fail(PXK_ERR_NOT_TYPE);
    PnmHeader h;
    h.kind = static_cast<char>(f[1]);
    std::size_t p = 2;
    const unsigned long long w = number(f, p);
    const unsigned long long hh = number(f, p);
    if (h.kind != '1' && h.kind != '4') {
        const unsigned long long m = number(f, p);
        if (m < 1 || m > 65535)
            fail(PXK_ERR_CORRUPT);
        h.maxval = static_cast<unsigned>(m);
    }
    const bool pbm = h.kind == '1' || h.kind == '4';
    const bool ppm = h.kind == '3' || h.kind == '6';
    info.bpp = pbm ? 1 : h.maxval > 255 ? 48 : ppm ? 24 : 8;
    check_dimensions(static_cast<long long>(w), static_cast<long long>(hh), info.bpp);
    h.width = info.width = static_cast<int>(w);
    h.height = info.height = static_cast<int>(hh);
    // Exactly one whitespace byte separates the header from raw samples.
    if (p >= f.size() || !space(f[p]))
        fail(PXK_ERR_TRUNCATED);
    h.data = p + 1;
    if (h.kind >= '4') {
        const std::size_t channels = ppm ? 3 : 1;
        const std::size_t sample = h.maxval > 255 ? 2 : 1;
        const std::size_t row = pbm ? (w + 7) / 8 : w * channels * sample;
        if (size - h.data < row * hh)
            fail(PXK_ERR_TRUNCATED);
    } else {
        // Plain samples take a digit each, and P2/P3 a separator between
        // them: a small file claiming a giant picture is refused here, before
        // the caller allocates for it.
        const unsigned long long samples = w * hh * (ppm ? 3 : 1);
        const unsigned long long least = pbm ? samples : 2 * samples - 1;
        if (size - h.data < least)
            fail(PXK_ERR_TRUNCATED);
    }
    if (pbm) {
        info.palette.entries[0] = {255, 255, 255};
        info.palette.entries[1] = {0, 0, 0};
        info.palette_size = 2;
    } else if (info.bpp == 8) {
        grey_palette(info, 8);
    }
    return h;
}

void pnm_info(Bytes f, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    parse(f, f.size(), info);
}

void pnm_pixels(Bytes f, const Options &, const Info &expected, Pixels px) {
    Info info;
    const PnmHeader h = parse(f, f.size(), info);
    same_layout(expected, info.width, info.height, info.bpp);
    std::uint8_t *out = px.data();
    const std::size_t stride = row_stride(h.width, info.bpp);
    const auto w = static_cast<std::size_t>(h.width);
    const bool ppm = h.kind == '3' || h.kind == '6';
    const std::size_t channels = ppm ? 3 : 1;
    const bool wide = h.maxval > 255;
    std::size_t p = h.data;
    // Scale a sample to 8 or 16 bits; values above the maximum are clamped.
    const unsigned full = wide ? 65535u : 255u;
    auto scale = [&](unsigned v) {
        if (v > h.maxval)
            v = h.maxval;
        return h.maxval == full ? v : (v * full + h.maxval / 2) / h.maxval;
    };
    auto sample = [&]() -> unsigned {
        if (h.kind <= '3')
            return static_cast<unsigned>(number(f, p));
        unsigned v = f[p++];
        if (wide)
            v = (v << 8) | f[p++];
        return v;
    };
    for (int y = 0; y < h.height; ++y) {
        std::uint8_t *dst = out + static_cast<std::size_t>(h.height - 1 - y) * stride;
        if (h.kind == '4') {
            std::memcpy(dst, f.data() + p, (w + 7) / 8);
            p += (w + 7) / 8;
            // The padding bits of the last byte are the file's; clear them.
            if (w % 8 != 0)
                dst[w / 8] = static_cast<std::uint8_t>(dst[w / 8] & (0xFF00u >> (w % 8)));
            continue;
        }
        if (h.kind == '1') {
            for (std::size_t x = 0; x < w; ++x) {
                skip_space(f, p);
                if (p >= f.size())
                    fail(PXK_ERR_TRUNCATED);
                if (f[p] != '0' && f[p] != '1')
                    fail(PXK_ERR_CORRUPT);
                put_index(dst, static_cast<int>(x), 1, f[p++] - '0');
            }
            continue;
        }
        if (h.kind >= '5' && h.maxval == 255) {
            // The common case, full-range bytes: copy and reorder only.
            const std::uint8_t *src = f.data() + p;
            if (channels == 1)
                std::memcpy(dst, src, w);
            else
                copy_swap_rb8(dst, src, w, 3);
            p += w * channels;
            continue;
        }
        for (std::size_t x = 0; x < w; ++x) {
            unsigned s[3];
            for (std::size_t c = 0; c < channels; ++c)
                s[c] = scale(sample());
            if (channels == 1)
                s[1] = s[2] = s[0];
            if (!wide) {
                if (channels == 1) {
                    dst[x] = static_cast<std::uint8_t>(s[0]);
                } else {
                    dst[3 * x] = static_cast<std::uint8_t>(s[2]);
                    dst[3 * x + 1] = static_cast<std::uint8_t>(s[1]);
                    dst[3 * x + 2] = static_cast<std::uint8_t>(s[0]);
                }
            } else {
                const std::uint16_t v[3] = {static_cast<std::uint16_t>(s[2]),
                                            static_cast<std::uint16_t>(s[1]),
                                            static_cast<std::uint16_t>(s[0])};
                std::memcpy(dst + 6 * x, v, 6);
            }
        }
    }
}

// The variants pnm_pixels_direct reads; the others are read whole from the
// header call on, so that the data call decodes the bytes it saw.
bool direct_variant(const PnmHeader &h) {
    return h.kind == '4' || ((h.kind == '5' || h.kind == '6') && h.maxval == 255);
}

void pnm_info_direct(const FileSource &src, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    if (!direct_variant(parse_head(src, [&] { return parse(src.head(), src.size(), info); })))
        throw NeedWholeFile{};
}

// Rows of the raw variants of full range (P4, P5 and P6 of maximum 255)
// read straight into their places in out, a band of rows a read, the
// padding bits of P4's last byte and the row padding cleared there. P6
// rows go through a band buffer that stays in the cache, from which the
// channel order is turned on the way into out (turning in place would
// read back what the step before stored). The other variants are left
// to pnm_pixels.
void pnm_pixels_direct(const FileSource &src, const Options &, const Info &expected, Pixels px) {
    Info info;
    const PnmHeader h = parse_head(src, [&] { return parse(src.head(), src.size(), info); });
    if (!direct_variant(h))
        throw NeedWholeFile{};
    same_layout(expected, info.width, info.height, info.bpp);
    check_output(info, px);
    const auto w = static_cast<std::size_t>(h.width);
    const auto height = static_cast<std::size_t>(h.height);
    const std::size_t stride = row_stride(h.width, info.bpp);
    const bool rgb = h.kind == '6';
    const std::size_t row = h.kind == '4' ? (w + 7) / 8 : rgb ? 3 * w : w;
    read_rows_in_bands(
        src, h.data, row, height, !rgb, [&](std::size_t y) { return px.data() + (height - 1 - y) * stride; },
        [&](std::uint8_t *dst, const std::uint8_t *stored) {
            if (stored != nullptr)
                copy_swap_rb8(dst, stored, w, 3);
            else if (h.kind == '4' && w % 8 != 0)
                dst[w / 8] = static_cast<std::uint8_t>(dst[w / 8] & (0xFF00u >> (w % 8)));
            std::memset(dst + row, 0, stride - row);
        });
}

int pnm_count(Bytes f) {
    Info info;
    parse(f, f.size(), info);
    return 1;
}

// Row y of the picture as the file holds it, into r (row_bytes long).
void pnm_row(const ImageView &img, int y, char kind, bool ramp, std::uint8_t *r, std::size_t row_bytes) {
    const auto w = static_cast<std::size_t>(img.width);
    const std::uint8_t *src = img.row(y);
    if (ramp) {
        std::memcpy(r, src, row_bytes);
    } else if (img.bpp == 1) {
        std::memset(r, 0, row_bytes); // put_index only sets bits
        // PBM has 1 for black: ink where the palette entry is dark.
        for (std::size_t x = 0; x < w; ++x) {
            const PaletteEntry &e = img.palette->entries[get_index(src, static_cast<int>(x), 1)];
            const unsigned luma = (299u * e.red + 587u * e.green + 114u * e.blue) / 1000u;
            put_index(r, static_cast<int>(x), 1, luma < 128 ? 1 : 0);
        }
    } else if (kind == '5') {
        for (std::size_t x = 0; x < w; ++x)
            r[x] = img.palette->entries[src[x]].red;
    } else if (img.bpp == 8) {
        for (std::size_t x = 0; x < w; ++x) {
            const PaletteEntry &e = img.palette->entries[src[x]];
            r[3 * x] = e.red;
            r[3 * x + 1] = e.green;
            r[3 * x + 2] = e.blue;
        }
    } else if (img.bpp == 24) {
        copy_swap_rb8(r, src, w, 3);
    } else { // 48: big-endian samples in red, green, blue order
        for (std::size_t x = 0; x < w; ++x) {
            std::uint16_t v[3];
            std::memcpy(v, src + 6 * x, 6);
            for (int c = 0; c < 3; ++c) {
                r[6 * x + 2 * static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v[2 - c] >> 8);
                r[6 * x + 2 * static_cast<std::size_t>(c) + 1] = static_cast<std::uint8_t>(v[2 - c]);
            }
        }
    }
}

void pnm_write(std::FILE *out, const char *, const Options &, const ImageView &img) {
    const auto w = static_cast<std::size_t>(img.width);
    const bool grey = img.bpp == 8 && palette_is_grey(*img.palette, 256);
    const char kind = img.bpp == 1 ? '4' : grey ? '5' : '6';
    const char *maxval = img.bpp == 1 ? "" : img.bpp == 48 ? " 65535" : " 255";
    const std::string head = std::string("P") + kind + "\n" + std::to_string(img.width) + " " +
                             std::to_string(img.height) + maxval + "\n";
    write_all(out, head.data(), head.size());
    const std::size_t row_bytes = img.bpp == 1    ? (w + 7) / 8
                                  : kind == '5'   ? w
                                  : img.bpp == 48 ? 6 * w
                                                  : 3 * w;
    // The usual grey palette maps every index to itself: rows go out as
    // they are.
    bool ramp = kind == '5';
    for (int i = 0; ramp && i < 256; ++i)
        ramp = img.palette->entries[i].red == i;
    // Rows are gathered in bands of about 512 KiB and each band goes out in
    // one write: row by row, a large picture costs thousands of system
    // calls (two or three a row through the stream's buffer).
    const auto height = static_cast<std::size_t>(img.height);
    const std::size_t band = std::min(height, std::max<std::size_t>(1, (std::size_t{512} << 10) / row_bytes));
    std::vector<std::uint8_t> buffer(band * row_bytes);
    for (std::size_t y0 = 0; y0 < height; y0 += band) {
        const std::size_t y1 = std::min(height, y0 + band);
        for (std::size_t y = y0; y < y1; ++y)
            pnm_row(img, static_cast<int>(y), kind, ramp, buffer.data() + (y - y0) * row_bytes, row_bytes);
        write_all(out, buffer.data(), (y1 - y0) * row_bytes);
    }
}

// ---- PAM ----

struct PamHeader {
    int width = 0;
    int height = 0;
    unsigned depth = 0; // samples per pixel
    unsigned maxval = 0;
    bool bw = false;    // BLACKANDWHITE: 1 is white
    bool alpha = false; // the last sample is opacity
    std::size_t data = 0;
};

// One header line's words; the header ends with ENDHDR on its own line.
// `size` is the whole file's size (f may be only its first bytes).
PamHeader parse_pam(Bytes f, std::uint64_t size, Info &info) {
    if (f.size() < 3 || f[0] != 'P' || f[1] != '7' || (f[2] != '\n' && f[2] != '\r'))
        fail(PXK_ERR_NOT_TYPE);
    PamHeader h;
    unsigned long long w = 0, hh = 0;
    std::string tupltype;
    bool ended = false;
    std::size_t p = 3;
    // The header is a few lines; a file of only header lines cannot take
    // long to scan, since each pass consumes at least one byte.
    while (p < f.size() && !ended) {
        std::size_t eol = p;
        while (eol < f.size() && f[eol] != '\n')
            ++eol;
        if (eol >= f.size())
            fail(PXK_ERR_TRUNCATED);
        std::string line(reinterpret_cast<const char *>(f.data() + p), eol - p);
        p = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        const std::size_t end = line.find_first_of(" \t", start);
        const std::string key =
            line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string value;
        if (end != std::string::npos) {
            const std::size_t v = line.find_first_not_of(" \t", end);
            if (v != std::string::npos)
                value = line.substr(v, line.find_last_not_of(" \t") + 1 - v);
        }
        auto num = [&]() -> unsigned long long {
            if (value.empty() || value.size() > 9 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                fail(PXK_ERR_CORRUPT);
            return std::stoull(value);
        };
        if (key == "ENDHDR") {
            ended = true;
        } else if (key == "WIDTH") {
            w = num();
        } else if (key == "HEIGHT") {
            hh = num();
        } else if (key == "DEPTH") {
            h.depth = static_cast<unsigned>(num());
        } else if (key == "MAXVAL") {
            h.maxval = static_cast<unsigned>(num());
        } else if (key == "TUPLTYPE") {
            tupltype = value; // several TUPLTYPE lines would concatenate; one is what writers give
        } else {
            fail(PXK_ERR_CORRUPT);
        }
    }
    if (!ended)
        fail(PXK_ERR_TRUNCATED);
    if (h.maxval < 1 || h.maxval > 65535 || h.depth < 1 || h.depth > 4)
        fail(PXK_ERR_CORRUPT);
    if (tupltype == "BLACKANDWHITE" || tupltype == "BLACKANDWHITE_ALPHA") {
        h.bw = true;
        if (h.maxval != 1)
            fail(PXK_ERR_CORRUPT);
    }
    const bool colour = h.depth >= 3;
    h.alpha = h.depth == 2 || h.depth == 4;
    if (!tupltype.empty() && tupltype != "GRAYSCALE" && tupltype != "GRAYSCALE_ALPHA" && tupltype != "RGB" &&
        tupltype != "RGB_ALPHA" && !h.bw)
        fail(PXK_ERR_UNSUPPORTED);
    if (h.bw && colour)
        fail(PXK_ERR_CORRUPT);
    const bool wide = h.maxval > 255;
    if (h.bw && !h.alpha)
        info.bpp = 1;
    else if (!h.alpha && !colour)
        info.bpp = wide ? 48 : 8;
    else if (!h.alpha)
        info.bpp = wide ? 48 : 24;
    else
        info.bpp = wide ? 64 : 32;
    check_dimensions(static_cast<long long>(w), static_cast<long long>(hh), info.bpp);
    h.width = info.width = static_cast<int>(w);
    h.height = info.height = static_cast<int>(hh);
    h.data = p;
    const std::size_t need =
        static_cast<std::size_t>(w) * static_cast<std::size_t>(hh) * h.depth * (wide ? 2 : 1);
    if (size - h.data < need)
        fail(PXK_ERR_TRUNCATED);
    if (info.bpp == 1) {
        info.palette.entries[0] = {0, 0, 0};
        info.palette.entries[1] = {255, 255, 255};
        info.palette_size = 2;
    } else if (info.bpp == 8) {
        grey_palette(info, 8);
    }
    return h;
}

void pam_info(Bytes f, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    parse_pam(f, f.size(), info);
}

// A row of w pixels of full-range bytes (maximum 255) into the output
// layout: grey as it is, grey and alpha spread to BGRA, RGB(A) turned to
// BGR(A).
void pam_row8(std::uint8_t *dst, const std::uint8_t *src, std::size_t w, unsigned depth) {
    switch (depth) {
    case 1:
        std::memcpy(dst, src, w);
        break;
    case 2:
        for (std::size_t x = 0; x < w; ++x, src += 2, dst += 4) {
            dst[0] = dst[1] = dst[2] = src[0];
            dst[3] = src[1];
        }
        break;
    default:
        copy_swap_rb8(dst, src, w, static_cast<int>(depth));
    }
}

void pam_pixels(Bytes f, const Options &, const Info &expected, Pixels pixels) {
    Info info;
    const PamHeader h = parse_pam(f, f.size(), info);
    same_layout(expected, h.width, h.height, info.bpp);
    check_output(info, pixels);
    std::uint8_t *out = pixels.data();
    const std::size_t stride = row_stride(h.width, info.bpp);
    const auto w = static_cast<std::size_t>(h.width);
    const bool wide = h.maxval > 255;
    const unsigned full = info.bpp >= 48 ? 65535u : 255u;
    const std::uint8_t *src = f.data() + h.data;
    auto sample = [&]() -> unsigned {
        unsigned v = *src++;
        if (wide)
            v = (v << 8) | *src++;
        if (v > h.maxval)
            v = h.maxval;
        return h.maxval == full ? v : (v * full + h.maxval / 2) / h.maxval;
    };
    if (h.maxval == 255) {
        // The common case, full-range bytes: copy and reorder only.
        const std::size_t row_bytes = w * h.depth;
        for (int y = 0; y < h.height; ++y, src += row_bytes)
            pam_row8(out + static_cast<std::size_t>(h.height - 1 - y) * stride, src, w, h.depth);
        return;
    }
    for (int y = 0; y < h.height; ++y) {
        std::uint8_t *dst = out + static_cast<std::size_t>(h.height - 1 - y) * stride;
        for (std::size_t x = 0; x < w; ++x) {
            unsigned s[4] = {0, 0, 0, full};
            for (unsigned c = 0; c < h.depth; ++c)
                s[c] = sample();
            if (h.depth <= 2) { // grey (and alpha): spread the level
                s[3] = h.depth == 2 ? s[1] : full;
                s[1] = s[2] = s[0];
            } else if (h.depth == 3) {
                s[3] = full;
            }
            switch (info.bpp) {
            case 1:
                put_index(dst, static_cast<int>(x), 1, s[0] != 0 ? 1 : 0);
                break;
            case 8:
                dst[x] = static_cast<std::uint8_t>(s[0]);
                break;
            case 24:
            case 32: {
                std::uint8_t *q = dst + x * static_cast<std::size_t>(info.bpp / 8);
                q[0] = static_cast<std::uint8_t>(s[2]);
                q[1] = static_cast<std::uint8_t>(s[1]);
                q[2] = static_cast<std::uint8_t>(s[0]);
                if (info.bpp == 32)
                    q[3] = static_cast<std::uint8_t>(s[3]);
                break;
            }
            default: {
                const std::uint16_t v[4] = {
                    static_cast<std::uint16_t>(s[2]), static_cast<std::uint16_t>(s[1]),
                    static_cast<std::uint16_t>(s[0]), static_cast<std::uint16_t>(s[3])};
                std::memcpy(dst + x * static_cast<std::size_t>(info.bpp / 8), v,
                            static_cast<std::size_t>(info.bpp / 8));
            }
            }
        }
    }
}

void pam_info_direct(const FileSource &src, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    if (parse_head(src, [&] { return parse_pam(src.head(), src.size(), info); }).maxval != 255)
        throw NeedWholeFile{};
}

// Rows of full-range files (maximum 255) read a band at a time: grey and
// RGBA straight into their places in out (RGBA then turned in place, four
// bytes a pixel never overlapping), RGB and grey with alpha through a band
// buffer converted on the way, as P6 is. Scaled samples are left to
// pam_pixels.
void pam_pixels_direct(const FileSource &src, const Options &, const Info &expected, Pixels px) {
    Info info;
    const PamHeader h = parse_head(src, [&] { return parse_pam(src.head(), src.size(), info); });
    if (h.maxval != 255)
        throw NeedWholeFile{};
    same_layout(expected, h.width, h.height, info.bpp);
    check_output(info, px);
    const auto w = static_cast<std::size_t>(h.width);
    const auto height = static_cast<std::size_t>(h.height);
    const std::size_t stride = row_stride(h.width, info.bpp);
    const std::size_t row = w * h.depth;
    const std::size_t out_row = w * static_cast<std::size_t>(info.bpp / 8);
    const bool straight = h.depth == 1 || h.depth == 4;
    read_rows_in_bands(
        src, h.data, row, height, straight, [&](std::size_t y) { return px.data() + (height - 1 - y) * stride; },
        [&](std::uint8_t *dst, const std::uint8_t *stored) {
            if (h.depth == 4)
                swap_rb8(dst, w, 4);
            else if (stored != nullptr)
                pam_row8(dst, stored, w, h.depth);
            std::memset(dst + out_row, 0, stride - out_row);
        });
}

int pam_count(Bytes f) {
    Info info;
    parse_pam(f, f.size(), info);
    return 1;
}

void pam_write(std::FILE *out, const char *, const Options &, const ImageView &img) {
    const auto w = static_cast<std::size_t>(img.width);
    const bool grey = img.bpp == 8 && palette_is_grey(*img.palette, 256);
    const unsigned depth = img.bpp == 1 || grey ? 1 : img.bpp == 32 || img.bpp == 64 ? 4 : 3;
    const bool wide = img.bpp >= 48;
    const char *tupltype = img.bpp == 1 ? "BLACKANDWHITE"
                           : grey       ? "GRAYSCALE"
                           : depth == 4 ? "RGB_ALPHA"
                                        : "RGB";
    const std::string head = "P7\nWIDTH " + std::to_string(img.width) + "\nHEIGHT " +
                             std::to_string(img.height) + "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " +
                             (img.bpp == 1 ? "1"
                              : wide       ? "65535"
                                           : "255") +
                             "\nTUPLTYPE " + tupltype + "\nENDHDR\n";
    write_all(out, head.data(), head.size());
    const std::size_t row_bytes = w * depth * (wide ? 2 : 1);
    std::vector<std::uint8_t> row(row_bytes);
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t *src = img.row(y);
        std::uint8_t *r = row.data();
        for (std::size_t x = 0; x < w; ++x) {
            if (img.bpp == 1) {
                const PaletteEntry &e = img.palette->entries[get_index(src, static_cast<int>(x), 1)];
                const unsigned luma = (299u * e.red + 587u * e.green + 114u * e.blue) / 1000u;
                *r++ = luma >= 128 ? 1 : 0;
            } else if (grey) {
                *r++ = img.palette->entries[src[x]].red;
            } else if (img.bpp == 8) {
                const PaletteEntry &e = img.palette->entries[src[x]];
                *r++ = e.red;
                *r++ = e.green;
                *r++ = e.blue;
            } else if (!wide) {
                const std::uint8_t *q = src + x * static_cast<std::size_t>(img.bpp / 8);
                *r++ = q[2];
                *r++ = q[1];
                *r++ = q[0];
                if (depth == 4)
                    *r++ = q[3];
            } else {
                std::uint16_t v[4];
                std::memcpy(v, src + x * static_cast<std::size_t>(img.bpp / 8),
                            static_cast<std::size_t>(img.bpp / 8));
                const std::uint16_t order[4] = {v[2], v[1], v[0], v[3]};
                for (unsigned c = 0; c < depth; ++c) {
                    *r++ = static_cast<std::uint8_t>(order[c] >> 8);
                    *r++ = static_cast<std::uint8_t>(order[c]);
                }
            }
        }
        write_all(out, row.data(), row_bytes);
    }
}

} // namespace

const Codec pnm_codec = {pnm_info, pnm_pixels,      pnm_count,        pnm_write,
                         nullptr,  pnm_info_direct, pnm_pixels_direct};
const Codec pam_codec = {pam_info, pam_pixels,      pam_count,        pam_write,
                         nullptr,  pam_info_direct, pam_pixels_direct};

} // namespace pxk
