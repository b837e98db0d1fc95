// GIF through giflib: several frames, interlaced or not.
//
// The records are walked one by one, so only the chosen frame is decoded
// and counting frames never decompresses anything (DGifSlurp would decode
// them all). A frame comes out at the size of the logical screen, filled
// with the background colour and with the frame's own pixels drawn at its
// position; earlier frames are not composed in. The depth follows the
// colour table: 1 bpp for 2 colours, 4 for up to 16, else 8. Pixels whose
// index lies beyond the colour table read as index 0. Writes 1, 4 and 8 bpp
// as one frame with a global colour table.
#include "private.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pxk {
namespace {

struct MemFile {
    Bytes file;
    std::size_t pos = 0;
};

int mem_read(GifFileType *gif, GifByteType *buf, int n) {
    auto *m = static_cast<MemFile *>(gif->UserData);
    const std::size_t k = std::min(static_cast<std::size_t>(std::max(n, 0)), m->file.size() - m->pos);
    std::memcpy(buf, m->file.data() + m->pos, k);
    m->pos += k;
    return static_cast<int>(k);
}

struct GifCloser {
    void operator()(GifFileType *g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

// giflib only says "read failed" for a short file: tell truncation apart
// by whether the input ran out.
[[noreturn]] void fail_read(const MemFile &m) {
    fail(m.pos >= m.file.size() ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT);
}

GifPtr open_gif(Bytes f, MemFile &m) {
    if (f.size() < 6 || std::memcmp(f.data(), "GIF", 3) != 0)
        fail(PXK_ERR_NOT_TYPE);
    m.file = f;
    int err = 0;
    GifFileType *g = DGifOpen(&m, mem_read, &err);
    if (g == nullptr)
        fail(err == D_GIF_ERR_NOT_ENOUGH_MEM ? PXK_ERR_NOMEM
             : m.pos >= f.size()             ? PXK_ERR_TRUNCATED
                                             : PXK_ERR_CORRUPT);
    return GifPtr(g);
}

void skip_blocks(GifFileType *g, const MemFile &m, bool code) {
    GifByteType *block = nullptr;
    int ext = 0;
    if (code ? DGifGetCode(g, &ext, &block) == GIF_ERROR : false)
        fail_read(m);
    while (block != nullptr) {
        if ((code ? DGifGetCodeNext(g, &block) : DGifGetExtensionNext(g, &block)) == GIF_ERROR)
            fail_read(m);
    }
}

// Walk to the image descriptor of frame `index` (then g->Image describes
// it), or count all frames when index is -1. Answers the frames seen.
int walk(GifFileType *g, const MemFile &m, int index) {
    int frames = 0;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(g, &type) == GIF_ERROR)
            fail_read(m);
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(g) == GIF_ERROR)
                fail_read(m);
            if (frames == index)
                return frames;
            ++frames;
            skip_blocks(g, m, true);
            break;
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(g, &code, &block) == GIF_ERROR)
                fail_read(m);
            while (block != nullptr) {
                if (DGifGetExtensionNext(g, &block) == GIF_ERROR)
                    fail_read(m);
            }
            break;
        }
        case TERMINATE_RECORD_TYPE:
            if (index >= 0)
                fail(frames == 0 ? PXK_ERR_CORRUPT : PXK_ERR_INDEX);
            return frames;
        default:
            fail(PXK_ERR_CORRUPT);
        }
    }
}

const ColorMapObject *colour_map(const GifFileType *g) {
    return g->Image.ColorMap != nullptr ? g->Image.ColorMap : g->SColorMap;
}

// A logical screen larger than this, beyond what the file's LZW data could
// draw (a 12-bit code stands for at most 4096 pixels), is refused before
// the caller allocates for it: a tiny file may declare 65535 x 65535.
constexpr std::uint64_t kScreenPixelsFree = 1u << 24;
constexpr std::uint64_t kScreenPixelsPerByte = 16384;

void fill_info(const GifFileType *g, Info &info, std::size_t file_size) {
    const ColorMapObject *map = colour_map(g);
    const int colours = map != nullptr ? std::min(map->ColorCount, 256) : 0;
    info.bpp = map == nullptr ? 8 : colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
    check_dimensions(g->SWidth, g->SHeight, info.bpp);
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(g->SWidth) * static_cast<std::uint64_t>(g->SHeight);
    if (pixels > kScreenPixelsFree + kScreenPixelsPerByte * file_size)
        fail(PXK_ERR_TRUNCATED);
    info.width = g->SWidth;
    info.height = g->SHeight;
    if (map == nullptr) {
        grey_palette(info, 8);
        return;
    }
    for (int i = 0; i < colours; ++i)
        info.palette.entries[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    info.palette_size = colours;
}

void gif_info(Bytes f, const Options &opt, Info &info) {
    MemFile m;
    GifPtr g = open_gif(f, m);
    walk(g.get(), m, opt.index);
    fill_info(g.get(), info, f.size());
}

void gif_pixels(Bytes f, const Options &opt, const Info &expected, Pixels px) {
    MemFile m;
    GifPtr g = open_gif(f, m);
    walk(g.get(), m, opt.index);
    Info info;
    fill_info(g.get(), info, f.size());
    same_layout(expected, info.width, info.height, info.bpp);
    std::uint8_t *out = px.data();
    const GifImageDesc &d = g->Image;
    if (d.Width < 0 || d.Height < 0 || d.Width > PXK_MAX_DIMENSION || d.Height > PXK_MAX_DIMENSION)
        fail(PXK_ERR_CORRUPT);
    const std::size_t stride = row_stride(info.width, info.bpp);
    const auto colours = static_cast<unsigned>(info.palette_size != 0 ? info.palette_size : 256);
    const unsigned background =
        g->SColorMap != nullptr && static_cast<unsigned>(g->SBackGroundColor) < colours
            ? static_cast<unsigned>(g->SBackGroundColor)
            : 0;
    if (background != 0) {
        // Whole bytes at once: a tiny file may declare a screen of hundreds
        // of megapixels, and pixel-by-pixel filling would take seconds.
        const int fill = info.bpp == 8   ? static_cast<int>(background)
                         : info.bpp == 4 ? static_cast<int>(background * 0x11u)
                                         : 0xFF;
        const std::size_t used =
            (static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.bpp) + 7) / 8;
        for (int y = 0; y < info.height; ++y)
            std::memset(out + static_cast<std::size_t>(y) * stride, fill, used);
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width) + 1);
    // Interlaced frames store rows in four passes: every 8th row from 0,
    // every 8th from 4, every 4th from 2, every 2nd from 1.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(d.Height));
    if (d.Interlace) {
        for (int pass = 0; pass < 4; ++pass)
            for (int r = kStart[pass]; r < d.Height; r += kStep[pass])
                order.push_back(r);
    } else {
        for (int r = 0; r < d.Height; ++r)
            order.push_back(r);
    }
    for (const int r : order) {
        if (DGifGetLine(g.get(), line.data(), d.Width) == GIF_ERROR)
            fail_read(m);
        const int y = d.Top + r;
        if (y >= info.height)
            continue;
        std::uint8_t *dst = out + static_cast<std::size_t>(info.height - 1 - y) * stride;
        for (int x = 0; x < d.Width && d.Left + x < info.width; ++x) {
            const unsigned v = line[static_cast<std::size_t>(x)];
            put_index(dst, d.Left + x, info.bpp, v < colours ? v : 0);
        }
    }
}

int gif_count(Bytes f) {
    MemFile m;
    GifPtr g = open_gif(f, m);
    return walk(g.get(), m, -1);
}

// ---- writing ----

int file_write(GifFileType *gif, const GifByteType *buf, int n) {
    return static_cast<int>(
        std::fwrite(buf, 1, static_cast<std::size_t>(n), static_cast<std::FILE *>(gif->UserData)));
}

struct EGifCloser {
    void operator()(GifFileType *g) const {
        int err = 0;
        EGifCloseFile(g, &err);
    }
};
struct MapFree {
    void operator()(ColorMapObject *m) const { GifFreeMapObject(m); }
};

void gif_write(std::FILE *out, const char *, const Options &, const ImageView &img) {
    const int colours = 1 << img.bpp;
    std::vector<GifColorType> table(static_cast<std::size_t>(colours));
    for (int i = 0; i < colours; ++i)
        table[static_cast<std::size_t>(i)] = {img.palette->entries[i].red, img.palette->entries[i].green,
                                              img.palette->entries[i].blue};
    std::unique_ptr<ColorMapObject, MapFree> map(GifMakeMapObject(colours, table.data()));
    if (!map)
        fail(PXK_ERR_NOMEM);
    int err = 0;
    GifFileType *raw = EGifOpen(out, file_write, &err);
    if (raw == nullptr)
        fail(PXK_ERR_NOMEM);
    // EGifCloseFile writes the trailer; a failure there shows in the
    // stream's error flag, which Pxk_write checks.
    std::unique_ptr<GifFileType, EGifCloser> g(raw);
    if (EGifPutScreenDesc(g.get(), img.width, img.height, img.bpp, 0, map.get()) == GIF_ERROR ||
        EGifPutImageDesc(g.get(), 0, 0, img.width, img.height, false, nullptr) == GIF_ERROR)
        fail(PXK_ERR_WRITE);
    std::vector<GifPixelType> line(static_cast<std::size_t>(img.width));
    for (int y = 0; y < img.height; ++y) {
        const std::uint8_t *src = img.row(y);
        for (int x = 0; x < img.width; ++x)
            line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(get_index(src, x, img.bpp));
        if (EGifPutLine(g.get(), line.data(), img.width) == GIF_ERROR)
            fail(PXK_ERR_WRITE);
    }
}

} // namespace

const Codec gif_codec = {gif_info, gif_pixels, gif_count, gif_write};

} // namespace pxk
