// Opening a TIFF for reading: libtiff reads the file through client
// callbacks over a FileSource (bytes in memory, which it is also given as
// a mapped file, or the open file, read at a position with pread), its
// errors are silenced and become our codes, the warnings that mean a wrong
// picture become errors, and its allocations are limited.
#include "tiff_internal.h"

#include <sys/uio.h>

namespace pxk::tiff {
namespace {

// Reads within the first bytes come from the copy the handle keeps of
// them; the rest straight from the file into libtiff's buffer. No
// exception may cross libtiff: a failed read is kept for reading() and
// libtiff sees it as a read of nothing.
tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t n) {
    auto *m = static_cast<MemFile *>(h);
    const std::uint64_t size = m->src->size();
    if (n < 0 || m->pos >= size)
        return 0;
    const std::size_t k =
        static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n), size - m->pos));
    const Bytes head = m->src->head();
    if (m->pos <= head.size() && head.size() - m->pos >= k) {
        std::memcpy(buf, head.data() + m->pos, k);
    } else {
        try {
            const iovec part{buf, k};
            m->src->read(m->pos, std::span<const iovec>(&part, 1));
        } catch (const Error &e) {
            if (m->io_error == PXK_OK)
                m->io_error = e.code;
            return 0;
        } catch (...) {
            if (m->io_error == PXK_OK)
                m->io_error = PXK_ERR_NOMEM;
            return 0;
        }
    }
    m->pos += k;
    return static_cast<tsize_t>(k);
}

tsize_t mem_write(thandle_t, tdata_t, tsize_t) {
    return 0;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto *m = static_cast<MemFile *>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->src->size() : 0;
    if (off > UINT64_MAX - base)
        return static_cast<toff_t>(-1);
    m->pos = base + off;
    return m->pos;
}

int mem_close(thandle_t) {
    return 0;
}

toff_t mem_size(thandle_t h) {
    return static_cast<MemFile *>(h)->src->size();
}

// Only bytes in memory are mapped; for an open file libtiff then reads.
int mem_map(thandle_t h, tdata_t *base, toff_t *size) {
    auto *m = static_cast<MemFile *>(h);
    if (!m->mapped)
        return 0;
    *base = const_cast<std::uint8_t *>(m->src->head().data());
    *size = m->src->head().size();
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

TiffPtr open_tiff(const FileSource &src, bool map, MemFile &m) {
    const Bytes f = src.head();
    if (f.size() < 8 || !((f[0] == 'I' && f[1] == 'I') || (f[0] == 'M' && f[1] == 'M')))
        fail(PXK_ERR_NOT_TYPE);
    m.src = &src;
    m.mapped = map && src.head().size() == src.size();
    std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
    if (!o)
        fail(PXK_ERR_NOMEM);
    TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), 256 << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(o.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(o.get(), read_warning, &m);
    TIFF *t = TIFFClientOpenExt("pxk", "r", &m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                                mem_unmap, o.get());
    TiffPtr own(t);
    if (m.io_error != PXK_OK)
        fail(m.io_error);
    if (t == nullptr)
        fail(src.size() < 16 || m.damage == PXK_ERR_TRUNCATED ? PXK_ERR_TRUNCATED : PXK_ERR_CORRUPT);
    if (m.damage != PXK_OK)
        fail(m.damage);
    return own;
}

} // namespace pxk::tiff
