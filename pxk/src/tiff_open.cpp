// Opening a TIFF for reading: libtiff reads the handle's copy of the
// file's bytes through client callbacks (and as a mapped file, which it
// is in memory already), its errors are silenced and become our codes,
// the warnings that mean a wrong picture become errors, and its
// allocations are limited.
#include "tiff_internal.h"

namespace pxk::tiff {
namespace {

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    if (n < 0 || m->pos >= m->file.size())
        return 0;
    const std::size_t k =
        std::min(static_cast<std::size_t>(n), static_cast<std::size_t>(m->file.size() - m->pos));
    std::memcpy(buf, m->file.data() + m->pos, k);
    m->pos += k;
    return static_cast<tsize_t>(k);
}

tsize_t mem_write(thandle_t, tdata_t, tsize_t) {
    return 0;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemFile *>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->file.size() : 0;
    if (off > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    m->pos = base + off;
    return m->pos;
}

int mem_close(thandle_t) {
    return 0;
}

toff_t mem_size(thandle_t h) {
    return static_cast<MemFile *>(h)->file.size();
}

int mem_map(thandle_t h, tdata_t *base, toff_t *size) {
    auto *m = static_cast<MemFile *>(h);
    *base = const_cast<std::uint8_t *>(m->file.data());
    *size = m->file.size();
    return 1;
}

// libtiff recovers from a directory whose tag data it cannot read by
// ignoring the tag, and may then guess: a palette picture without its
// colour map becomes grey. Such a picture would be silently wrong, so the
// warnings that report it turn into errors. A tag outside the file means
// a truncated file:
//   IO error during reading of "ColorMap"; tag ignored
int read_warning(TIFF *, void *user, const char *, const char *fmt, va_list ap) {
    char msg[512];
    if (std::vsnprintf(msg, sizeof msg, fmt, ap) < 0)
        return 1;
    const std::string text(msg);
    if (text.find("tag ignored") == std::string::npos)
        return 1;
    auto *m = static_cast<MemFile *>(user);
    if (text.find("IO error") != std::string::npos) {
        m->damage = PXK_ERR_TRUNCATED;
        return 1;
    }
    for (const char *tag :
         {"\"ColorMap\"", "\"BitsPerSample\"", "\"SampleFormat\"", "\"ExtraSamples\"", "\"StripOffsets\"",
          "\"StripByteCounts\"", "\"TileOffsets\"", "\"TileByteCounts\""}) {
        if (text.find(tag) != std::string::npos && m->damage == PXK_OK)
            m->damage = PXK_ERR_CORRUPT;
    }
    return 1;
}

} // namespace

TiffPtr open_tiff(Bytes f, MemFile &m) {
    if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M')))
        fail(PXK_ERR_NOT_TYPE);
    m.file = f;
    std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
    if (!o)
        fail(PXK_ERR_NOMEM);
    TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), 256 << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), read_warning, &m);
    TIFF *t = TIFFClientOpenExt("pxk", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                mem_unmap, o.get());
    if (t == nullptr)
        fail(f.size() < 16 || m.damage == PXK_ERR_TRUNCATED ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT);
    TiffPtr own(t);
    if (m.damage != PXK_OK)
        fail(m.damage);
    return own;
}

} // namespace pxk::tiff
