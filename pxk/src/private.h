// Private interface between the C entry points and the format modules.
//
// Each file format lives in one file (bmp.cpp, png.cpp, ...) that fills a
// Codec record; api.cpp holds the handle table and dispatches through the
// table of filetypes.cpp. Readers work on the handle's own copy of the
// file's bytes, read once, so every call on a handle sees the same bytes
// however the file changes on disk; writers on an open stdio stream. The
// readers of uncompressed types (PNM, PAM, BMP, TGA) may instead keep only the
// file's first bytes and read the pixels straight into the caller's
// buffer, and PNG, TIFF and JPEG read from those first bytes and then
// the parts of the file they need (FileSource): a file that changes
// after the header call then gives other pixels, and one that shrinks an
// error, never a read outside the buffer. Inside the library failures travel as
// an Error exception carrying a public error code; the C entry points turn
// it into that code, and no exception leaves the library. Code that runs
// under a libpng or libjpeg callback never throws: those libraries unwind
// with longjmp, which is kept in small functions of their own files.
#pragma once

#include "pxk.h"

#include "common/ascii.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <sys/uio.h>

namespace pxk {

struct Error {
    int code;
};
[[noreturn]] inline void fail(int code) {
    throw Error{code};
}

using Bytes = std::span<const std::uint8_t>;

// The options text, parsed once per call.
struct Options {
    int index = 0;                       // image of a file with several
    int quality = -1;                    // lossy writers; -1 means the writer's default
    int level = -1;                      // PNG deflate level; -1 means the default
    std::string compression;             // TIFF: none, lzw, deflate, packbits, jpeg
    bool lossless = false;               // WebP, HEIF, AVIF, JPEG XL
    int shrink = 1;                      // read at 1/2, 1/4 or 1/8 size where the codec can (JPEG, WebP)
    bool orient = false;                 // orient=auto: apply the file's orientation while reading
    bool srgb = false;                   // colour=srgb: convert from the file's colour profile to sRGB
    int bpp = 0;                         // bpp=24 or 32: the depth handed out; 0 keeps the file's
    std::uint32_t background = 0xFFFFFF; // background=RRGGBB: what alpha is composed over for bpp=24
};
// Throws Error{PXK_ERR_OPTION} for an unknown key or a bad value.
Options parse_options(const char *text);

// What the decoded samples of a reader stand for. Readers hand out BGR(A)
// or palette indices unless colour=srgb asks for the file's own samples,
// which only the colour conversion (convert.cpp) turns into BGR.
enum class Samples {
    bgr,           // the library's layout (palette, grey ramp, BGR, BGRA)
    cmyk,          // 32 bpp: C, M, Y, K bytes, 0 meaning no ink
    cmyk_inverted, // the same with 255 meaning no ink, as Adobe writes JPEG
    lab,           // 24 bpp: L* 0..100 over 0..255, a* and b* offset by 128
};

// What a file says about the colour of its samples; the colour hook of a
// codec fills it (only when colour=srgb asks), and convert.cpp builds the
// transform from it. An empty record means "nothing known": the samples are
// handed out as they are.
struct ColourInfo {
    std::vector<std::uint8_t> icc; // the embedded ICC profile, whole, as stored
    // A coded description where there is no profile (HEIF nclx, JPEG XL's
    // own encoding): ITU-T H.273 colour primaries and transfer
    // characteristics; 0 when not given.
    int primaries = 0;
    int transfer = 0;
    // CIE xy of the white point (TIFF WhitePoint) for Lab samples; zero
    // means D50, the ICC connection space's own.
    double white_x = 0, white_y = 0;
};

// What a reader learns from the header, kept per handle between calls.
struct Info {
    int width = 0;
    int height = 0;
    int bpp = 0;
    int palette_size = 0; // entries actually given (grey ramps included)
    Palette palette{};
    Samples samples = Samples::bgr;
    ColourInfo colour;
};

// A picture to write, in the library's pixel layout.
struct ImageView {
    int width;
    int height;
    int bpp;
    const Palette *palette; // may be null for deep images
    const std::uint8_t *data;
    std::size_t stride;
    // Row y counted from the top of the picture.
    const std::uint8_t *row(int y) const { return data + static_cast<std::size_t>(height - 1 - y) * stride; }
};

using Pixels = std::span<std::uint8_t>;

// A reading handle's file as the direct readers see it: its first bytes
// (the whole file for a handle over bytes in memory), the file's size when
// those were read, and reads of any later range straight into the caller's
// memory. Not copyable: it belongs to its handle.
class FileSource {
  public:
    // A file open as fd, of `size` bytes, whose first bytes are `head`; or,
    // with fd -1, bytes in memory (head is all of them).
    FileSource(Bytes head, std::uint64_t size, int fd) : head_(head), size_(size), fd_(fd) {}
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    Bytes head() const { return head_; }
    std::uint64_t size() const { return size_; }
    // Fills the parts, in order, with the file's bytes from `offset` on.
    // Throws Error{PXK_ERR_TRUNCATED} when the file ends first (it may have
    // shrunk since), Error{PXK_ERR_READ} on a read error.
    void read(std::uint64_t offset, std::span<const iovec> parts) const;
    // Up to size bytes from offset into out, fewer only where the file
    // ends; -1 on a read error. Never throws: it serves libjpeg callbacks.
    long read_some(std::uint64_t offset, std::uint8_t *out, std::size_t size) const noexcept;
    // True for bytes in memory: nothing lies beyond head().
    bool in_memory() const { return fd_ < 0; }

  private:
    Bytes head_;
    std::uint64_t size_;
    int fd_;
};

// Thrown by a direct reader for a file it leaves to the whole-file reader
// of its type (a header beyond the first bytes, plain or scaled samples).
struct NeedWholeFile {};

// Runs parse, a direct reader's parse of the head; a parse that needed
// bytes beyond the head of a longer file needs the whole file.
template <typename F> auto parse_head(const FileSource &src, F &&parse) {
    try {
        return parse();
    } catch (const Error &e) {
        if (e.code == PXK_ERR_TRUNCATED && src.head().size() < src.size())
            throw NeedWholeFile{};
        throw;
    }
}

// The rows of an uncompressed file, `rows` of `row_bytes` each stored one
// after another from `offset` on, read a band of about 512 KiB at a time:
// straight into place(y) when `straight` (the file's row is already the
// output's), else into a band buffer that stays in the cache. finish(dst,
// stored) then completes each row in place: stored is the row as read when
// it went to the band buffer, null when it went straight. y counts rows as
// the file stores them. Throws as FileSource::read does.
template <typename Place, typename Finish>
void read_rows_in_bands(const FileSource &src, std::uint64_t offset, std::size_t row_bytes, std::size_t rows,
                        bool straight, Place &&place, Finish &&finish) {
    const std::size_t band = std::max<std::size_t>(1, (std::size_t{512} << 10) / row_bytes);
    std::vector<std::uint8_t> buffer(straight ? 0 : band * row_bytes);
    std::vector<iovec> parts;
    for (std::size_t y0 = 0; y0 < rows; y0 += band) {
        const std::size_t y1 = std::min(rows, y0 + band);
        parts.clear();
        if (straight)
            for (std::size_t y = y0; y < y1; ++y)
                parts.push_back({place(y), row_bytes});
        else
            parts.push_back({buffer.data(), (y1 - y0) * row_bytes});
        src.read(offset + y0 * row_bytes, parts);
        for (std::size_t y = y0; y < y1; ++y)
            finish(place(y), straight ? nullptr : buffer.data() + (y - y0) * row_bytes);
    }
}

struct Codec {
    // Parse the header of image `opt.index`; fill info. Throws Error.
    void (*read_info)(Bytes file, const Options &opt, Info &info);
    // Decode that image into out, bottom row first. `file` holds the same
    // bytes read_info saw and out is exactly row_stride(info.width,
    // info.bpp) * info.height bytes, zeroed unless fills_output; a reader that parses the
    // header again confirms with same_layout that it found info's layout,
    // and writes nothing outside out.
    void (*read_pixels)(Bytes file, const Options &opt, const Info &info, Pixels out);
    // Number of images in the file.
    int (*count)(Bytes file);
    // Write a whole file; null for read-only types.
    void (*write)(std::FILE *out, const char *filename, const Options &opt, const ImageView &img);
    // The colour hook: what the file says about the colour of image
    // `opt.index` (its ICC profile, or coded primaries and transfer), into
    // colour. Called after read_info, and only when colour=srgb asks, so a
    // reader pays nothing for it otherwise. Null for types that carry no
    // colour information. It must not throw for a damaged or missing
    // profile: a profile that cannot be read leaves colour empty, and the
    // picture is read unconverted, as viewers do.
    void (*read_colour)(Bytes file, const Options &opt, ColourInfo &colour) = nullptr;
    // Optional, for types whose header lies at the start of the file and
    // whose pixels are mostly stored as they are: read_info from a
    // FileSource, and read_pixels straight from it into out, which is not
    // zeroed: they write every byte of it, padding included. Either throws
    // NeedWholeFile for a file it leaves to the two above.
    void (*read_info_direct)(const FileSource &src, const Options &opt, Info &info) = nullptr;
    void (*read_pixels_direct)(const FileSource &src, const Options &opt, const Info &info,
                               Pixels out) = nullptr;
    // read_pixels writes every byte of out itself (padding included), so
    // the caller need not zero it first.
    bool fills_output = false;
};

// Embedded profiles found by walking a file's own structure, shared by the
// colour hooks whatever decoder a type uses (colour_sources.cpp): a JPEG's
// ICC_PROFILE APP2 segments joined in order, a PNG's iCCP inflated. Empty
// when there is none or it is damaged.
std::vector<std::uint8_t> jpeg_icc(Bytes file);
std::vector<std::uint8_t> png_icc(Bytes file);
// True if profile is one lcms2 opens and whose colour space is CMYK: a
// reader then hands out its CMYK samples for the conversion.
bool icc_is_cmyk(const std::vector<std::uint8_t> &profile);

// The PNG writer of png_encode.cpp, which png_codec names.
void png_write(std::FILE *out, const char *filename, const Options &opt, const ImageView &img);

extern const Codec bmp_codec, png_codec, jpeg_codec, tiff_codec, gif_codec, pnm_codec, webp_codec;
extern const Codec pam_codec, tga_codec;
// Optional at build time (PXK_HAVE_HEIF, PXK_HAVE_JXL).
extern const Codec heif_codec, avif_codec, jxl_codec;
// JPEG, TIFF and PNG read through these when orient=auto applies the
// orientation of their Exif data (orient.cpp).
extern const Codec jpeg_oriented_codec, tiff_oriented_codec, png_oriented_codec;

struct FileType {
    FileTypeInfo info;
    const Codec *codec;
};
std::span<const FileType> filetypes();

// Internal entries behind the exported ones (api.cpp), for the tests and
// the fuzz targets: a reading handle over bytes already in memory, and
// Pxk_read_data into a buffer of a stated size, refused with
// PXK_ERR_ARGUMENT unless that size is the image's.
int open_bytes(Bytes bytes);
int read_data_into(int handle, int type, const ImageHeader *header, Pixels out);

// ---- helpers shared by the format modules (pixels.cpp) ----

std::size_t row_stride(int width, int bpp);
// Refuse dimensions and depths that the layout or the limits do not allow.
void check_dimensions(long long width, long long height, int bpp);
// Refuse (PXK_ERR_CORRUPT) a layout found again that differs from the one
// the header call reported, and an output span of the wrong size.
void same_layout(const Info &expected, long long width, long long height, int bpp);
void check_output(const Info &info, Pixels out);
// Bits per pixel of the output for a palette image of n colours: 1, 4 or 8.
int palette_depth(int bits);
void grey_palette(Info &info, int bpp);
bool palette_is_grey(const Palette &pal, int count);
// Palette entries a depth uses: 2^bpp for bpp <= 8, else 0.
int palette_entries(int bpp);
// Store index v at pixel x of a packed row of depth 1, 4 or 8, replacing
// what the pixel held (a row filled with a background colour first is
// drawn over).
inline void put_index(std::uint8_t *row, int x, int bpp, unsigned v) {
    switch (bpp) {
    case 1: {
        const unsigned shift = 7u - static_cast<unsigned>(x & 7);
        row[x >> 3] = static_cast<std::uint8_t>((row[x >> 3] & ~(1u << shift)) | ((v & 1u) << shift));
        break;
    }
    case 4: {
        const unsigned shift = (x & 1) ? 0u : 4u;
        row[x >> 1] = static_cast<std::uint8_t>((row[x >> 1] & ~(15u << shift)) | ((v & 15u) << shift));
        break;
    }
    default:
        row[x] = static_cast<std::uint8_t>(v);
    }
}
inline unsigned get_index(const std::uint8_t *row, int x, int bpp) {
    switch (bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u;
    default:
        return row[x];
    }
}
// Swap red and blue of n pixels of 3 or 4 channels of 8 bits, in place.
void swap_rb8(std::uint8_t *p, std::size_t n, int channels);
// The same from src into dst (which must not overlap src), n pixels.
void copy_swap_rb8(std::uint8_t *dst, const std::uint8_t *src, std::size_t n, int channels);
void swap_rb16(std::uint8_t *p, std::size_t n, int channels);
// Lower case of ASCII letters only (common/ascii.h): names and options
// match the same under every locale.
using common::ascii_lower;
using common::ascii_lowercase;
// Lower-case extension of a file name without the dot ("" if none).
std::string extension_of(const char *filename);

// Little-endian fields of an untrusted byte span; reading past its end
// throws Error{PXK_ERR_TRUNCATED}.
inline std::uint32_t le16(Bytes b, std::size_t at) {
    if (at > b.size() || b.size() - at < 2)
        fail(PXK_ERR_TRUNCATED);
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(Bytes b, std::size_t at) {
    if (at > b.size() || b.size() - at < 4)
        fail(PXK_ERR_TRUNCATED);
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Writes to a stdio stream, turning a short write into Error{PXK_ERR_WRITE}.
void write_all(std::FILE *out, const void *data, std::size_t size);

} // namespace pxk
