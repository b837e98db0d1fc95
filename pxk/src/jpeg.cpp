// JPEG through libjpeg-turbo.
//
// Reads baseline and progressive files: grey as 8 bpp with a grey palette,
// everything else as 24 bpp (CMYK and YCCK converted here, as Adobe writes
// them, inverted; with colour=srgb and a CMYK profile the inks are handed
// out as 32 bpp for the conversion through that profile). Writes 8 bpp (grey when the palette is grey, else the
// palette colours) and 24 bpp, quality from the options (default 90).
//
// With shrink=2, 4 or 8 the picture is decoded at that fraction of its size
// by libjpeg's scaled inverse DCT (each side rounded up), which costs a
// fraction of a full decode: the header then reports the reduced size.
//
// libjpeg reads the file through a source of our own over a FileSource:
// the first bytes the handle keeps, then the rest in pieces read into one
// reused buffer, and the segments it skips (an Exif preview, ICC profiles
// of several MB) are stepped over without being read. So the header call
// reads little more than the header, and the data call holds no copy of
// the file. Bytes in memory go through the same source, so both give the
// same bytes to libjpeg and the same answers.
//
// libjpeg reports errors through error_exit, which must not return: ours
// longjmps back to a setjmp kept in a small function whose locals are
// trivially destructible. A file that ends early is only a warning to
// libjpeg (it pads the picture with grey); we report it as truncated.
#include "private.h"

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace pxk {
namespace {

// Progressive files may hold any number of scans; real ones have a dozen.
constexpr int kMaxScans = 500;
// What the source reads a call beyond the first bytes: few calls, and a
// buffer that stays in the cache.
constexpr std::size_t kPiece = 256 * 1024;

struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool truncated;
    bool too_many_scans;
    bool read_failed;
};

void error_exit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<ErrorMgr *>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void emit_message(j_common_ptr cinfo, int level) {
    auto *err = reinterpret_cast<ErrorMgr *>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        err->truncated = true;
}

void output_message(j_common_ptr) {}

void progress(j_common_ptr cinfo) {
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (cinfo->is_decompressor && d->input_scan_number > kMaxScans) {
        reinterpret_cast<ErrorMgr *>(cinfo->err)->too_many_scans = true;
        std::longjmp(reinterpret_cast<ErrorMgr *>(cinfo->err)->jump, 1);
    }
}

void init_errors(ErrorMgr &err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.emit_message = emit_message;
    err.pub.output_message = output_message;
    err.truncated = false;
    err.too_many_scans = false;
    err.read_failed = false;
}

// The source: libjpeg's view of a FileSource. `next` is the file offset of
// the first byte not handed to libjpeg yet. At the file's end it does as
// libjpeg's own memory source: a warning (which we report as truncated)
// and an end-of-image marker.
struct FileSourceMgr {
    jpeg_source_mgr pub;
    const FileSource *src;
    std::uint64_t next;
    std::uint8_t *piece; // kPiece bytes; null when the bytes are all in memory
};

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto *m = reinterpret_cast<FileSourceMgr *>(cinfo->src);
    const Bytes head = m->src->head();
    if (m->next < head.size()) {
        m->pub.next_input_byte = head.data() + m->next;
        m->pub.bytes_in_buffer = head.size() - static_cast<std::size_t>(m->next);
        m->next = head.size();
        return TRUE;
    }
    const long n = m->piece != nullptr ? m->src->read_some(m->next, m->piece, kPiece) : 0;
    if (n < 0) {
        reinterpret_cast<ErrorMgr *>(cinfo->err)->read_failed = true;
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (n == 0) {
        static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        m->pub.next_input_byte = eoi;
        m->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    m->pub.next_input_byte = m->piece;
    m->pub.bytes_in_buffer = static_cast<std::size_t>(n);
    m->next += static_cast<std::uint64_t>(n);
    return TRUE;
}

// A skip within the buffer moves in it; beyond, the bytes skipped are
// never read.
void skip_input_data(j_decompress_ptr cinfo, long count) {
    auto *m = reinterpret_cast<FileSourceMgr *>(cinfo->src);
    if (count <= 0)
        return;
    const auto n = static_cast<std::size_t>(count);
    if (n <= m->pub.bytes_in_buffer) {
        m->pub.next_input_byte += n;
        m->pub.bytes_in_buffer -= n;
        return;
    }
    m->next += n - m->pub.bytes_in_buffer;
    m->pub.bytes_in_buffer = 0;
}

// The source over src; the piece buffer is the caller's, kept for the
// whole decode.
class Source {
  public:
    explicit Source(const FileSource &src) : piece_(src.in_memory() ? 0 : kPiece) {
        mgr_.pub.init_source = init_source;
        mgr_.pub.fill_input_buffer = fill_input_buffer;
        mgr_.pub.skip_input_data = skip_input_data;
        mgr_.pub.resync_to_restart = jpeg_resync_to_restart;
        mgr_.pub.term_source = term_source;
        mgr_.pub.next_input_byte = nullptr;
        mgr_.pub.bytes_in_buffer = 0;
        mgr_.src = &src;
        mgr_.next = 0;
        mgr_.piece = piece_.empty() ? nullptr : piece_.data();
    }
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;
    jpeg_source_mgr *get() { return &mgr_.pub; }

  private:
    std::vector<std::uint8_t> piece_;
    FileSourceMgr mgr_{};
};

class Decompressor {
  public:
    explicit Decompressor(ErrorMgr &err) {
        std::memset(&cinfo, 0, sizeof cinfo);
        init_errors(err);
        cinfo.err = &err.pub;
        mgr.progress_monitor = progress;
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
    ~Decompressor() {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    jpeg_decompress_struct cinfo;
    jpeg_progress_mgr mgr{};
    bool created = false;
};

int code_of(const ErrorMgr &err) {
    if (err.read_failed)
        return PXK_ERR_READ;
    if (err.too_many_scans)
        return PXK_ERR_CORRUPT;
    if (err.pub.msg_code == JERR_OUT_OF_MEMORY || err.pub.msg_code == JERR_NO_BACKING_STORE)
        return PXK_ERR_TOO_LARGE;
    // Valid files this build of libjpeg cannot decode: 12- and 16-bit
    // samples (lossless or extended JPEG), or a coding it was built without.
    if (err.pub.msg_code == JERR_BAD_PRECISION || err.pub.msg_code == JERR_ARITH_NOTIMPL ||
        err.pub.msg_code == JERR_NOT_COMPILED)
        return PXK_ERR_UNSUPPORTED;
    if (err.truncated || err.pub.msg_code == JERR_INPUT_EMPTY || err.pub.msg_code == JERR_INPUT_EOF)
        return PXK_ERR_TRUNCATED;
    return PXK_ERR_CORRUPT;
}

int read_header(Decompressor &d, ErrorMgr &err, Source &src) {
    if (setjmp(err.jump))
        return code_of(err);
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.cinfo.progress = &d.mgr;
    d.cinfo.src = src.get();
    jpeg_read_header(&d.cinfo, TRUE);
    return PXK_OK;
}

bool is_grey(const jpeg_decompress_struct &c) {
    return c.jpeg_color_space == JCS_GRAYSCALE;
}
bool is_cmyk(const jpeg_decompress_struct &c) {
    return c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
}

// Decode all rows, bottom row first, into out. tmp holds one CMYK row.
int read_rows(Decompressor &d, ErrorMgr &err, const Info &info, std::uint8_t *out, std::uint8_t *tmp,
              int shrink) {
    const std::size_t stride = row_stride(info.width, info.bpp);
    jpeg_decompress_struct &c = d.cinfo;
    if (setjmp(err.jump))
        return code_of(err);
    c.out_color_space = is_grey(c) ? JCS_GRAYSCALE : is_cmyk(c) ? JCS_CMYK : JCS_EXT_BGR;
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(shrink);
    // Coefficient buffers of progressive files grow with the picture; a
    // limit keeps a hostile header from taking all memory. They hold the
    // whole picture's coefficients whatever the shrink, 128 bytes a block
    // of each component, so the limit counts them and not the output.
    std::size_t coefficients = 0;
    for (int i = 0; i < c.num_components; ++i)
        coefficients += static_cast<std::size_t>(c.comp_info[i].width_in_blocks) *
                        c.comp_info[i].height_in_blocks * DCTSIZE2 * sizeof(JCOEF);
    c.mem->max_memory_to_use = 64L << 20;
    c.mem->max_memory_to_use += static_cast<long>(
        std::min<std::size_t>(std::max(stride * c.image_height * 2, coefficients), 4L << 30));
    jpeg_start_decompress(&c);
    // The buffer is sized for the header's answer: never write past it.
    if (c.output_width != static_cast<unsigned>(info.width) ||
        c.output_height != static_cast<unsigned>(info.height))
        return PXK_ERR_CORRUPT;
    // With a CMYK profile the inks are handed out as they are, for the
    // colour conversion; otherwise they are turned into BGR here.
    const bool cmyk = c.out_color_space == JCS_CMYK && info.samples == Samples::bgr;
    const std::size_t used = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.bpp / 8);
    while (c.output_scanline < c.output_height) {
        std::uint8_t *row = out + (c.output_height - 1 - c.output_scanline) * stride;
        JSAMPROW rows[1] = {cmyk ? tmp : row};
        if (jpeg_read_scanlines(&c, rows, 1) != 1)
            return PXK_ERR_CORRUPT;
        if (cmyk) {
            // Adobe writes CMYK inverted: 255 means no ink.
            for (std::size_t x = 0; x < c.output_width; ++x) {
                const std::uint8_t *ink = tmp + 4 * x;
                std::uint8_t *px = row + 3 * x;
                const unsigned k = ink[3];
                px[0] = static_cast<std::uint8_t>(ink[2] * k / 255);
                px[1] = static_cast<std::uint8_t>(ink[1] * k / 255);
                px[2] = static_cast<std::uint8_t>(ink[0] * k / 255);
            }
        }
        std::memset(row + used, 0, stride - used); // out is not zeroed for us
        if (err.truncated)
            return PXK_ERR_TRUNCATED;
    }
    jpeg_finish_decompress(&c);
    return err.truncated ? PXK_ERR_TRUNCATED : PXK_OK;
}

// The output size at 1/shrink of the picture, as libjpeg will decode it.
int scaled_size(Decompressor &d, ErrorMgr &err, int shrink, unsigned &width, unsigned &height) {
    jpeg_decompress_struct &c = d.cinfo;
    if (setjmp(err.jump))
        return code_of(err);
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(shrink);
    jpeg_calc_output_dimensions(&c);
    width = c.output_width;
    height = c.output_height;
    return PXK_OK;
}

void open_jpeg(const FileSource &src, Source &source, Decompressor &d, ErrorMgr &err) {
    const Bytes f = src.head();
    if (f.size() < 3 || f[0] != 0xFF || f[1] != 0xD8)
        fail(PXK_ERR_NOT_TYPE);
    if (const int rc = read_header(d, err, source); rc != PXK_OK)
        fail(rc);
}

// The header of the file src reads; true if its samples are CMYK or YCCK.
bool read_info(const FileSource &src, const Options &opt, Info &info) {
    if (opt.index != 0)
        fail(PXK_ERR_INDEX);
    ErrorMgr err;
    Decompressor d(err);
    Source source(src);
    open_jpeg(src, source, d, err);
    const jpeg_decompress_struct &c = d.cinfo;
    info.bpp = is_grey(c) ? 8 : 24;
    check_dimensions(c.image_width, c.image_height, info.bpp);
    // Huffman coding spends at least one bit on each 8x8 block of the first
    // component (its DC difference), so a file can hold no more blocks than
    // it has bits. Refusing a header beyond that keeps a tiny file from
    // making the caller allocate for a giant picture. Arithmetic coding can
    // go below a bit per block and is not bounded so.
    if (!c.arith_code) {
        const std::uint64_t blocks = (static_cast<std::uint64_t>(c.image_width) + 7) / 8 *
                                     ((static_cast<std::uint64_t>(c.image_height) + 7) / 8);
        const unsigned max_h = static_cast<unsigned>(std::max(1, c.max_h_samp_factor));
        const unsigned max_v = static_cast<unsigned>(std::max(1, c.max_v_samp_factor));
        const unsigned h0 = static_cast<unsigned>(std::max(1, c.comp_info[0].h_samp_factor));
        const unsigned v0 = static_cast<unsigned>(std::max(1, c.comp_info[0].v_samp_factor));
        if (blocks * h0 * v0 / (static_cast<std::uint64_t>(max_h) * max_v) > 8 * src.size())
            fail(PXK_ERR_TRUNCATED);
    }
    unsigned width = c.image_width, height = c.image_height;
    if (opt.shrink > 1) {
        if (const int rc = scaled_size(d, err, opt.shrink, width, height); rc != PXK_OK)
            fail(rc);
    }
    info.width = static_cast<int>(width);
    info.height = static_cast<int>(height);
    if (info.bpp == 8)
        grey_palette(info, 8);
    return is_cmyk(c);
}

void jpeg_info(Bytes f, const Options &opt, Info &info) {
    const FileSource src(f, f.size(), -1);
    if (read_info(src, opt, info) && opt.srgb) {
        info.colour.icc = jpeg_icc(f);
        if (icc_is_cmyk(info.colour.icc)) {
            info.bpp = 32;
            info.samples = Samples::cmyk_inverted;
        } else {
            info.colour.icc.clear(); // the inks go through the naive conversion
        }
    }
}

void jpeg_colour(Bytes f, const Options &, ColourInfo &colour) {
    colour.icc = jpeg_icc(f);
}

// The header from the first bytes (and what lies beyond them up to the
// first scan, read in pieces). colour=srgb may need a profile from
// anywhere before the pixels: that reads the whole file.
void jpeg_info_direct(const FileSource &src, const Options &opt, Info &info) {
    if (opt.srgb)
        throw NeedWholeFile{};
    read_info(src, opt, info);
}

// The rows, every byte of out written (row padding cleared), the file read
// in pieces.
void jpeg_pixels_direct(const FileSource &src, const Options &opt, const Info &info, Pixels px) {
    check_output(info, px);
    ErrorMgr err;
    Decompressor d(err);
    Source source(src);
    open_jpeg(src, source, d, err);
    // read_rows checks the size against info; the depth is checked here.
    const int bpp = is_grey(d.cinfo) ? 8 : info.samples == Samples::cmyk_inverted && is_cmyk(d.cinfo) ? 32 : 24;
    if (bpp != info.bpp)
        fail(PXK_ERR_CORRUPT);
    std::vector<std::uint8_t> tmp(is_cmyk(d.cinfo) ? 4 * static_cast<std::size_t>(info.width) : 0);
    if (const int rc = read_rows(d, err, info, px.data(), tmp.data(), opt.shrink); rc != PXK_OK)
        fail(rc);
}

void jpeg_pixels(Bytes f, const Options &opt, const Info &info, Pixels px) {
    jpeg_pixels_direct(FileSource(f, f.size(), -1), opt, info, px);
}

int jpeg_count(Bytes f) {
    const FileSource src(f, f.size(), -1);
    ErrorMgr err;
    Decompressor d(err);
    Source source(src);
    open_jpeg(src, source, d, err);
    return 1;
}

// ---- writing ----

class Compressor {
  public:
    explicit Compressor(ErrorMgr &err) {
        std::memset(&cinfo, 0, sizeof cinfo);
        init_errors(err);
        cinfo.err = &err.pub;
    }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;
    ~Compressor() {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
    jpeg_compress_struct cinfo;
    bool created = false;
};

// rows: the picture top row first, in the input colour space chosen.
int write_jpeg(Compressor &cm, ErrorMgr &err, std::FILE *out, const ImageView &img, int quality, bool grey,
               std::uint8_t *tmp) {
    if (setjmp(err.jump))
        return err.pub.msg_code == JERR_FILE_WRITE ? PXK_ERR_WRITE : PXK_ERR_CORRUPT;
    jpeg_compress_struct &c = cm.cinfo;
    jpeg_create_compress(&c);
    cm.created = true;
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    const bool palette = img.bpp == 8;
    c.input_components = grey ? 1 : 3;
    c.in_color_space = grey ? JCS_GRAYSCALE : palette ? JCS_RGB : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        const std::uint8_t *src = img.row(static_cast<int>(c.next_scanline));
        JSAMPROW rows[1] = {const_cast<std::uint8_t *>(src)};
        if (palette) {
            for (int x = 0; x < img.width; ++x) {
                const PaletteEntry &e = img.palette->entries[src[x]];
                if (grey) {
                    tmp[x] = e.red;
                } else {
                    std::memcpy(tmp + 3 * static_cast<std::size_t>(x), &e, 3);
                }
            }
            rows[0] = tmp;
        }
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    return PXK_OK;
}

void jpeg_write(std::FILE *out, const char *, const Options &opt, const ImageView &img) {
    // libjpeg's own limit, below ours.
    if (img.width > JPEG_MAX_DIMENSION || img.height > JPEG_MAX_DIMENSION)
        fail(PXK_ERR_TOO_LARGE);
    const bool grey = img.bpp == 8 && palette_is_grey(*img.palette, 256);
    std::vector<std::uint8_t> tmp(img.bpp == 8 ? 3 * static_cast<std::size_t>(img.width) : 0);
    ErrorMgr err;
    Compressor c(err);
    if (const int rc = write_jpeg(c, err, out, img, opt.quality > 0 ? opt.quality : 90, grey, tmp.data());
        rc != PXK_OK)
        fail(rc);
}

} // namespace

const Codec jpeg_codec = {jpeg_info,        jpeg_pixels,        jpeg_count, jpeg_write, jpeg_colour,
                          jpeg_info_direct, jpeg_pixels_direct, true};

} // namespace pxk
