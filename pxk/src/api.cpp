// The exported C entry points and the table of open handles.
//
// A handle is a small positive number naming an entry of the table: a
// file mapped for reading (with what its header told us, so that the
// palette and data calls decode the same image) or a stdio stream created
// for writing. Each entry point is a thin wrapper: it checks its
// arguments, calls into C++ and turns every failure, thrown or not, into
// an error code.
#include "private.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace pxk {
namespace {

// A read-only mapping of a whole file; an empty file maps to no bytes.
class Mapping {
  public:
    Mapping() = default;
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    ~Mapping() {
        if (addr_ != nullptr)
            munmap(addr_, size_);
    }
    bool open(const char *filename) {
        // O_NONBLOCK: a named pipe would otherwise block this open until a
        // writer appears; it changes nothing for the regular files we map.
        const int fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st {};
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (ok && st.st_size > 0) {
            void *p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p == MAP_FAILED) {
                ok = false;
            } else {
                addr_ = p;
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
        return ok;
    }
    Bytes bytes() const { return {static_cast<const std::uint8_t *>(addr_), size_}; }

  private:
    void *addr_ = nullptr;
    std::size_t size_ = 0;
};

struct FileCloser {
    // Pxk_write flushed and checked the stream; closing cannot report.
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};

struct Handle {
    bool writing = false;
    Mapping map;
    std::unique_ptr<std::FILE, FileCloser> out;
    // Set by Pxk_read_header: the image chosen and what its header says.
    bool have_info = false;
    int type = -1;
    Options options;
    Info info;
};

// Few handles are ever open at once; the cap stops a leaking caller from
// exhausting file descriptors unnoticed.
constexpr std::size_t kMaxHandles = 256;
std::vector<std::unique_ptr<Handle>> g_handles;
int g_init_count = 0;

int add_handle(std::unique_ptr<Handle> h) {
    for (std::size_t i = 0; i < g_handles.size(); ++i) {
        if (!g_handles[i]) {
            g_handles[i] = std::move(h);
            return static_cast<int>(i) + 1;
        }
    }
    if (g_handles.size() >= kMaxHandles)
        return -1;
    g_handles.push_back(std::move(h));
    return static_cast<int>(g_handles.size());
}

Handle *find_handle(int handle) {
    if (handle < 1 || static_cast<std::size_t>(handle) > g_handles.size())
        return nullptr;
    return g_handles[static_cast<std::size_t>(handle) - 1].get();
}

Handle &reader(int handle) {
    Handle *h = find_handle(handle);
    if (h == nullptr || h->writing)
        fail(PXK_ERR_HANDLE);
    return *h;
}

const FileType &filetype(int type) {
    const auto types = filetypes();
    if (type < 0 || static_cast<std::size_t>(type) >= types.size())
        fail(PXK_ERR_ARGUMENT);
    return types[static_cast<std::size_t>(type)];
}

void load_info(Handle &h, int type, const char *options) {
    const FileType &ft = filetype(type);
    h.have_info = false;
    h.options = parse_options(options);
    h.info = Info{};
    ft.codec->read_info(h.map.bytes(), h.options, h.info);
    check_dimensions(h.info.width, h.info.height, h.info.bpp);
    h.type = type;
    h.have_info = true;
}

// The palette and data calls decode the image the header call chose; the
// caller's header must match it, since the caller sized its buffer from it.
Handle &reader_with_info(int handle, int type, const ImageHeader *header) {
    Handle &h = reader(handle);
    if (header == nullptr)
        fail(PXK_ERR_ARGUMENT);
    if (!h.have_info || h.type != type)
        load_info(h, type, nullptr);
    if (header->width != h.info.width || header->height != h.info.height || header->bpp != h.info.bpp)
        fail(PXK_ERR_ARGUMENT);
    return h;
}

template <typename F> int guarded(F &&f) noexcept {
    try {
        f();
        return PXK_OK;
    } catch (const Error &e) {
        return e.code;
    } catch (const std::bad_alloc &) {
        return PXK_ERR_NOMEM;
    } catch (...) {
        return PXK_ERR_CORRUPT;
    }
}

} // namespace
} // namespace pxk

using namespace pxk;

extern "C" {

PXK_API int Pxk_init(void) {
    ++g_init_count;
    return PXK_OK;
}

PXK_API int Pxk_deinit(void) {
    if (g_init_count > 0 && --g_init_count == 0) {
        g_handles.clear();
        g_handles.shrink_to_fit();
    }
    return PXK_OK;
}

PXK_API int Pxk_version(void) {
    return PXK_LIBRARY_VERSION;
}

PXK_API const char *Pxk_err(int code) {
    switch (code) {
    case PXK_OK:
        return "No error";
    case PXK_ERR_NOMEM:
        return "Out of memory";
    case PXK_ERR_UNSUPPORTED:
        return "Not supported";
    case PXK_ERR_OPEN:
        return "Cannot open file";
    case PXK_ERR_READ:
        return "Cannot read file";
    case PXK_ERR_WRITE:
        return "Cannot write file";
    case PXK_ERR_TRUNCATED:
        return "File is truncated";
    case PXK_ERR_CORRUPT:
        return "File is corrupt";
    case PXK_ERR_NOT_TYPE:
        return "File is not of the given type";
    case PXK_ERR_ARGUMENT:
        return "Bad argument";
    case PXK_ERR_TOO_LARGE:
        return "Image is too large";
    case PXK_ERR_HANDLE:
        return "Invalid file handle";
    case PXK_ERR_OPTION:
        return "Unknown option or bad option value";
    case PXK_ERR_NO_TYPE:
        return "Unknown file type";
    case PXK_ERR_INDEX:
        return "No image with that index in the file";
    case PXK_ERR_SEQUENCE:
        return "Image header not read yet";
    default:
        return "Unknown error";
    }
}

PXK_API int Pxk_query_n_filetypes(int *count) {
    if (count == nullptr)
        return PXK_ERR_ARGUMENT;
    *count = static_cast<int>(filetypes().size());
    return PXK_OK;
}

PXK_API int Pxk_query_filetype(int index, FileTypeInfo *info) {
    return guarded([&] {
        if (info == nullptr)
            fail(PXK_ERR_ARGUMENT);
        *info = filetype(index).info;
    });
}

PXK_API int Pxk_guess_filetype(const char *filename, int *type) {
    return guarded([&] {
        if (filename == nullptr || type == nullptr)
            fail(PXK_ERR_ARGUMENT);
        const std::string ext = extension_of(filename);
        if (ext.empty())
            fail(PXK_ERR_NO_TYPE);
        const auto types = filetypes();
        for (std::size_t i = 0; i < types.size(); ++i) {
            // The lists are blank-separated lower-case words.
            const std::string list = std::string(" ") + types[i].info.extensions + " ";
            if (list.find(" " + ext + " ") != std::string::npos) {
                *type = static_cast<int>(i);
                return;
            }
        }
        fail(PXK_ERR_NO_TYPE);
    });
}

PXK_API int Pxk_io_open(const char *filename, int mode) {
    if (filename == nullptr || mode != PXK_MODE_READ)
        return -1;
    try {
        auto h = std::make_unique<Handle>();
        if (!h->map.open(filename))
            return -1;
        return add_handle(std::move(h));
    } catch (...) {
        return -1;
    }
}

PXK_API int Pxk_io_create(const char *filename, int mode) {
    if (filename == nullptr || mode != PXK_MODE_CREATE)
        return -1;
    try {
        const int fd = ::open(filename, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        std::FILE *f = fdopen(fd, "w+b");
        if (f == nullptr) {
            ::close(fd);
            return -1;
        }
        auto h = std::make_unique<Handle>();
        h->writing = true;
        h->out.reset(f);
        return add_handle(std::move(h));
    } catch (...) {
        return -1;
    }
}

PXK_API void Pxk_io_close(int handle) {
    if (find_handle(handle) != nullptr)
        g_handles[static_cast<std::size_t>(handle) - 1].reset();
}

PXK_API int Pxk_read_header(const char *filename, int handle, int type, ImageHeader *header,
                            const char *options) {
    (void)filename; // the handle already names the file
    return guarded([&] {
        if (header == nullptr)
            fail(PXK_ERR_ARGUMENT);
        Handle &h = reader(handle);
        load_info(h, type, options);
        header->width = h.info.width;
        header->height = h.info.height;
        header->bpp = h.info.bpp;
    });
}

PXK_API int Pxk_read_palette(int handle, int type, const ImageHeader *header, Palette *palette) {
    return guarded([&] {
        if (palette == nullptr)
            fail(PXK_ERR_ARGUMENT);
        Handle &h = reader_with_info(handle, type, header);
        const int n = palette_entries(h.info.bpp);
        for (int i = 0; i < n; ++i)
            palette->entries[i] = h.info.palette.entries[i];
    });
}

PXK_API int Pxk_read_data(int handle, int type, const ImageHeader *header, void *data) {
    return guarded([&] {
        if (data == nullptr)
            fail(PXK_ERR_ARGUMENT);
        Handle &h = reader_with_info(handle, type, header);
        auto *out = static_cast<std::uint8_t *>(data);
        std::memset(out, 0, row_stride(h.info.width, h.info.bpp) * static_cast<std::size_t>(h.info.height));
        filetype(type).codec->read_pixels(h.map.bytes(), h.options, h.info, out);
    });
}

PXK_API int Pxk_write(const char *filename, int handle, int type, const ImageHeader *header,
                      const Palette *palette, const void *data, const char *options) {
    return guarded([&] {
        Handle *h = find_handle(handle);
        if (h == nullptr || !h->writing)
            fail(PXK_ERR_HANDLE);
        if (header == nullptr || data == nullptr)
            fail(PXK_ERR_ARGUMENT);
        const FileType &ft = filetype(type);
        const Options opt = parse_options(options);
        unsigned bit = 0;
        switch (header->bpp) {
        case 1:
            bit = PXK_WRITE_1;
            break;
        case 4:
            bit = PXK_WRITE_4;
            break;
        case 8:
            bit = PXK_WRITE_8;
            break;
        case 24:
            bit = PXK_WRITE_24;
            break;
        case 32:
            bit = PXK_WRITE_32;
            break;
        case 48:
            bit = PXK_WRITE_48;
            break;
        case 64:
            bit = PXK_WRITE_64;
            break;
        default:
            break;
        }
        if (ft.codec->write == nullptr || (ft.info.flags & bit) == 0)
            fail(PXK_ERR_UNSUPPORTED);
        if (header->width < 1 || header->height < 1)
            fail(PXK_ERR_ARGUMENT);
        check_dimensions(header->width, header->height, header->bpp);
        if (header->bpp <= 8 && palette == nullptr)
            fail(PXK_ERR_ARGUMENT);
        const ImageView img{header->width,
                            header->height,
                            header->bpp,
                            palette,
                            static_cast<const std::uint8_t *>(data),
                            row_stride(header->width, header->bpp)};
        ft.codec->write(h->out.get(), filename != nullptr ? filename : "", opt, img);
        if (std::fflush(h->out.get()) != 0 || std::ferror(h->out.get()))
            fail(PXK_ERR_WRITE);
    });
}

PXK_API int pxk_read_imgcount(const char *filename, int handle, int type, int *count) {
    (void)filename;
    return guarded([&] {
        if (count == nullptr)
            fail(PXK_ERR_ARGUMENT);
        Handle &h = reader(handle);
        *count = filetype(type).codec->count(h.map.bytes());
    });
}

} // extern "C"
