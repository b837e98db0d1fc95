// The exported C entry points and the table of open handles.
//
// A handle is a small positive number naming an entry of the table: a
// file to be written, which is written to a temporary file beside it and
// renamed over it only once complete; or a file opened for reading, whose
// bytes are read into memory once (with plain read(2), never mapped, so a
// file shrinking under us cannot fault the process) and parsed against
// that copy by every later call, with what its header told us, so that
// the palette and data calls decode the same image. The types with direct
// readers read less: uncompressed PNM, PAM, BMP and TGA keep only the
// file's first bytes in memory, read once, and read their pixels with
// pread(2) straight into the caller's buffer (no copy of the whole file,
// no byte of the output written twice); PNG, TIFF and JPEG read their
// headers from those first bytes and then only the parts of the file they
// decode (JPEG in pieces, for the header only as far as it goes), so a
// header call alone never reads the image data. Each entry
// point is a thin wrapper: it checks its arguments, calls into C++ and
// turns every failure, thrown or not, into an error code.
//
// Threads: the table and the init count sit behind one mutex; each handle
// has a mutex of its own, held while a call works on it, and the table
// holds handles by shared ownership, so closing a handle in one thread
// while another still decodes from it frees nothing under that one.
#include "big_buffer.h"
#include "convert.h"
#include "private.h"

#include "common/filetype_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace pxk {
namespace {

// A file's whole contents, read once.
class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(Bytes b) : data_(b.size()), size_(b.size()) {
        if (!b.empty())
            std::memcpy(data_.data(), b.data(), b.size());
    }
    // Reads fd to its end; the size from fstat is only the first guess, a
    // file growing meanwhile is read to where it ends. False on a read error.
    bool read_all(int fd, std::size_t guess) {
        std::size_t cap = guess + 1; // one more byte tells that the end is reached
        data_ = BigBuffer(cap);
        size_ = 0;
        for (;;) {
            if (size_ == cap) {
                const std::size_t bigger = cap * 2;
                BigBuffer next(bigger);
                std::memcpy(next.data(), data_.data(), size_);
                data_ = std::move(next);
                cap = bigger;
            }
            const ssize_t n = ::read(fd, data_.data() + size_, cap - size_);
            if (n == 0)
                return true;
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            size_ += static_cast<std::size_t>(n);
        }
    }
    Bytes bytes() const { return {data_.data(), size_}; }

  private:
    BigBuffer data_;
    std::size_t size_ = 0;
};

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void adopt(Fd &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Where Pxk_write puts a file, decided by Pxk_io_create without touching
// anything on disk.
struct Target {
    std::string path;    // the name given, symbolic links followed
    bool replace = true; // a regular file (or none yet): write beside it and rename
};

// What the direct readers keep of a file: enough for any header of theirs
// with a palette and comments; a longer header sends them to the whole file.
constexpr std::size_t kHeadBytes = 64 * 1024;

// Reads up to size bytes at offset; fewer only at the file's end.
ssize_t pread_full(int fd, void *out, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<std::uint8_t *>(out) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

struct Handle {
    std::mutex lock; // held by the call working on this handle
    bool writing = false;
    // Reading: the file stays open until its bytes are first needed.
    Fd fd;
    bool loaded = false;
    FileBytes file;
    // The direct readers' view: the first bytes, read once.
    bool have_head = false;
    std::vector<std::uint8_t> head;
    std::uint64_t head_file_size = 0;
    std::unique_ptr<FileSource> source_view;
    // Set by Pxk_read_header: the image chosen and what its header says.
    bool have_info = false;
    int type = -1;
    Options options;
    Info native;           // the layout the reader decodes to
    Conversion conversion; // what colour= and bpp= make of it
    Info info;             // the layout the caller gets
    // A failed parse or decode: the palette, data and count calls answer it
    // until a header call starts a new parse.
    int failed = PXK_OK;
    // Writing.
    Target target;

    Bytes bytes() {
        if (!loaded) {
            struct stat st {};
            if (fstat(fd.get(), &st) != 0 || !file.read_all(fd.get(), static_cast<std::size_t>(st.st_size)))
                fail(PXK_ERR_READ);
            fd.reset();
            loaded = true;
        }
        return file.bytes();
    }

    // The file as the direct readers see it: over the whole bytes once they
    // are loaded, else over the first bytes and the open file.
    const FileSource &source() {
        if (loaded) {
            if (source_view == nullptr || have_head) {
                have_head = false;
                source_view = std::make_unique<FileSource>(file.bytes(), file.bytes().size(), -1);
            }
            return *source_view;
        }
        if (!have_head) {
            struct stat st {};
            if (fstat(fd.get(), &st) != 0)
                fail(PXK_ERR_READ);
            head.resize(kHeadBytes);
            const ssize_t n = pread_full(fd.get(), head.data(), head.size(), 0);
            if (n < 0)
                fail(PXK_ERR_READ);
            head.resize(static_cast<std::size_t>(n));
            // A file that grew since fstat has at least what was read.
            head_file_size = std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), head.size());
            have_head = true;
            source_view = std::make_unique<FileSource>(Bytes(head), head_file_size, fd.get());
        }
        return *source_view;
    }
};
using HandlePtr = std::shared_ptr<Handle>;

// Few handles are ever open at once; the cap stops a leaking caller from
// exhausting file descriptors unnoticed.
constexpr std::size_t kMaxHandles = 256;
std::mutex g_mutex; // guards g_handles and g_init_count
std::vector<HandlePtr> g_handles;
int g_init_count = 0;

int add_handle(HandlePtr h) {
    const std::lock_guard guard(g_mutex);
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

HandlePtr find_handle(int handle) {
    const std::lock_guard guard(g_mutex);
    if (handle < 1 || static_cast<std::size_t>(handle) > g_handles.size())
        return nullptr;
    return g_handles[static_cast<std::size_t>(handle) - 1];
}

HandlePtr reader(int handle) {
    HandlePtr h = find_handle(handle);
    if (h == nullptr || h->writing)
        fail(PXK_ERR_HANDLE);
    return h;
}

const FileType &filetype(int type) {
    const auto types = filetypes();
    if (type < 0 || static_cast<std::size_t>(type) >= types.size())
        fail(PXK_ERR_ARGUMENT);
    return types[static_cast<std::size_t>(type)];
}

// Errors that say something about the file, not about the call: they
// poison the handle's decode state.
bool poisons(int code) {
    return code != PXK_ERR_ARGUMENT && code != PXK_ERR_HANDLE && code != PXK_ERR_OPTION;
}

// Runs f on a reading handle under its lock; a failure of the file's own
// poisons the handle, and a poisoned handle answers its first failure.
template <typename F> void on_reader(Handle &h, F &&f) {
    if (h.failed != PXK_OK)
        fail(h.failed);
    try {
        f();
    } catch (const Error &e) {
        if (poisons(e.code))
            h.failed = e.code;
        throw;
    } catch (const std::bad_alloc &) {
        throw; // memory may be there next time
    } catch (const NeedWholeFile &) {
        throw; // not a failure: the whole-file reader takes over
    } catch (...) {
        h.failed = PXK_ERR_CORRUPT;
        throw;
    }
}

void load_info(Handle &h, int type, const char *options) {
    const FileType &ft = filetype(type);
    h.have_info = false;
    h.options = parse_options(options);
    h.info = Info{};
    h.native = Info{};
    on_reader(h, [&] {
        // An empty file (an interrupted copy, a placeholder) holds nothing of
        // any type: it ends before its first byte, whatever its name says.
        const std::uint64_t size = ft.codec->read_info_direct != nullptr ? h.source().size() : h.bytes().size();
        if (size == 0)
            fail(PXK_ERR_TRUNCATED);
        bool direct = false;
        if (ft.codec->read_info_direct != nullptr) {
            try {
                ft.codec->read_info_direct(h.source(), h.options, h.native);
                direct = true;
            } catch (const NeedWholeFile &) {
                h.native = Info{};
            }
        }
        if (!direct)
            ft.codec->read_info(h.bytes(), h.options, h.native);
        check_dimensions(h.native.width, h.native.height, h.native.bpp);
        const ColourInfo &c = h.native.colour;
        if (h.options.srgb && ft.codec->read_colour != nullptr && c.icc.empty() && c.primaries == 0)
            ft.codec->read_colour(h.bytes(), h.options, h.native.colour);
        h.conversion = Conversion(h.native, h.options);
        h.info = h.conversion.output();
    });
    h.type = type;
    h.have_info = true;
}

// The palette and data calls decode the image the header call chose; the
// caller's header must match it, since the caller sized its buffer from it.
void ensure_info(Handle &h, int type, const ImageHeader *header) {
    if (header == nullptr)
        fail(PXK_ERR_ARGUMENT);
    if (h.failed != PXK_OK)
        fail(h.failed);
    if (!h.have_info || h.type != type)
        load_info(h, type, nullptr);
    if (header->width != h.info.width || header->height != h.info.height || header->bpp != h.info.bpp)
        fail(PXK_ERR_ARGUMENT);
}

std::size_t data_size(const Info &info) {
    return row_stride(info.width, info.bpp) * static_cast<std::size_t>(info.height);
}

// A direct reader's decode of the native layout into out; false when it
// leaves the file to the whole-file reader.
bool read_direct(Handle &h, const Codec &codec, Pixels out) {
    if (codec.read_pixels_direct == nullptr)
        return false;
    try {
        codec.read_pixels_direct(h.source(), h.options, h.native, out);
        return true;
    } catch (const NeedWholeFile &) {
        return false;
    }
}

// Decodes the chosen image into out, whose size the handle's layout fixes.
// A direct reader, and one that says it fills its output, write all of the
// buffer themselves; the others get it zeroed.
void decode(Handle &h, Pixels out) {
    check_output(h.info, out);
    on_reader(h, [&] {
        const Codec &codec = *filetype(h.type).codec;
        if (h.conversion.in_place()) {
            if (!read_direct(h, codec, out)) {
                if (!codec.fills_output)
                    std::memset(out.data(), 0, out.size());
                codec.read_pixels(h.bytes(), h.options, h.native, out);
            }
            h.conversion.apply(out.data(), out);
        } else {
            // The native picture, only as scratch for the conversion: left
            // uninitialised, and zeroed only for a reader that needs it.
            const std::size_t size = data_size(h.native);
            const auto decoded = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            const Pixels native(decoded.get(), size);
            if (!read_direct(h, codec, native)) {
                if (!codec.fills_output)
                    std::memset(native.data(), 0, native.size());
                codec.read_pixels(h.bytes(), h.options, h.native, native);
            }
            h.conversion.apply(native.data(), out);
        }
    });
}

// ---- writing ----

std::string directory_of(const std::string &path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The name with its symbolic links followed (a link's target is what is
// replaced; the link stays), up to a depth at which the system itself
// would give up.
std::string follow_links(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::string link(4096, '\0');
        const ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
            return path;
        link.resize(static_cast<std::size_t>(n));
        if (link.front() == '/') {
            path = std::move(link);
        } else {
            std::string next = directory_of(path);
            next += '/';
            next += link;
            path = std::move(next);
        }
    }
    return path;
}

// What Pxk_io_create checks: the folder can take a new file, and the name
// is not a folder. Nothing is created.
bool plan_target(const char *filename, Target &t) {
    if (*filename == '\0')
        return false;
    t.path = follow_links(filename);
    struct stat st {};
    if (stat(t.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return false;
        // A device or a named pipe is written in place: replacing the node
        // of /dev/null by a regular file would break the whole system.
        t.replace = S_ISREG(st.st_mode);
        if (!t.replace)
            return access(t.path.c_str(), W_OK) == 0;
    }
    const std::string dir = directory_of(t.path);
    struct stat ds {};
    return stat(dir.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode) && access(dir.c_str(), W_OK | X_OK) == 0;
}

struct FileCloser {
    void operator()(std::FILE *f) const { (void)std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A new file beside the target, named so that no other writer (thread or
// process) picks the same name; created with mode 0666 so that the
// process's umask applies as to any new file.
int create_temporary(const std::string &target, std::string &name) {
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    const std::string dir = directory_of(target);
    const auto slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[64];
        (void)std::snprintf(tail, sizeof tail, ".%ld.%u.%08x.tmp", static_cast<long>(getpid()), counter++,
                            static_cast<unsigned>(entropy()));
        name = dir + "/." + base.substr(0, 200) + tail;
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes with `write_file(stream)` to a temporary file and renames it over
// the target; the target is untouched unless the whole file was written.
template <typename F> void replace_file(const Target &t, F &&write_file) {
    std::string temp;
    const int fd = create_temporary(t.path, temp);
    if (fd < 0)
        fail(PXK_ERR_OPEN);
    std::FILE *raw = fdopen(fd, "w+b");
    if (raw == nullptr) {
        ::close(fd);
        (void)::unlink(temp.c_str());
        fail(PXK_ERR_NOMEM);
    }
    FilePtr out(raw);
    try {
        write_file(out.get());
        if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
            fail(PXK_ERR_WRITE);
        // A replaced file keeps its permissions (and, where we may, its owner).
        struct stat st {};
        if (stat(t.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (fchown(fd, st.st_uid, st.st_gid) != 0) {
                // Only root may give a file away; the mode is kept regardless.
            }
            if (fchmod(fd, st.st_mode & 07777) != 0)
                fail(PXK_ERR_WRITE);
        }
        if (std::fclose(out.release()) != 0)
            fail(PXK_ERR_WRITE);
        if (std::rename(temp.c_str(), t.path.c_str()) != 0)
            fail(PXK_ERR_WRITE);
    } catch (...) {
        out.reset();
        (void)::unlink(temp.c_str());
        throw;
    }
}

// A device or named pipe: written in place, as there is nothing to rename.
template <typename F> void write_in_place(const Target &t, F &&write_file) {
    // O_NONBLOCK: a named pipe without a reader fails at once instead of
    // blocking; the writes themselves then block as usual.
    const int fd = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail(PXK_ERR_OPEN);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        fail(PXK_ERR_OPEN);
    }
    std::FILE *raw = fdopen(fd, "wb");
    if (raw == nullptr) {
        ::close(fd);
        fail(PXK_ERR_NOMEM);
    }
    FilePtr out(raw);
    write_file(out.get());
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
        fail(PXK_ERR_WRITE);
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

void FileSource::read(std::uint64_t offset, std::span<const iovec> parts) const {
    if (fd_ < 0) {
        for (const iovec &part : parts) {
            if (offset > head_.size() || head_.size() - offset < part.iov_len)
                fail(PXK_ERR_TRUNCATED);
            std::memcpy(part.iov_base, head_.data() + offset, part.iov_len);
            offset += part.iov_len;
        }
        return;
    }
    // preadv takes at most IOV_MAX (1024 on Linux) parts a call, and may
    // stop short.
    constexpr std::size_t kMaxParts = 1024;
    std::vector<iovec> rest(parts.begin(), parts.end());
    std::size_t first = 0;
    while (first < rest.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, kMaxParts));
        const ssize_t n = ::preadv(fd_, rest.data() + first, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(PXK_ERR_READ);
        }
        if (n == 0)
            fail(PXK_ERR_TRUNCATED);
        offset += static_cast<std::uint64_t>(n);
        auto left = static_cast<std::size_t>(n);
        while (first < rest.size() && left >= rest[first].iov_len) {
            left -= rest[first].iov_len;
            ++first;
        }
        if (left > 0) {
            rest[first].iov_base = static_cast<std::uint8_t *>(rest[first].iov_base) + left;
            rest[first].iov_len -= left;
        }
    }
}

long FileSource::read_some(std::uint64_t offset, std::uint8_t *out, std::size_t size) const noexcept {
    if (fd_ < 0) {
        if (offset >= head_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(size, head_.size() - offset);
        std::memcpy(out, head_.data() + offset, n);
        return static_cast<long>(n);
    }
    return static_cast<long>(pread_full(fd_, out, size, offset));
}

int open_bytes(Bytes bytes) {
    try {
        auto h = std::make_shared<Handle>();
        h->file = FileBytes(bytes);
        h->loaded = true;
        return add_handle(std::move(h));
    } catch (...) {
        return -1;
    }
}

int read_data_into(int handle, int type, const ImageHeader *header, Pixels out) {
    return guarded([&] {
        HandlePtr h = reader(handle);
        const std::lock_guard guard(h->lock);
        ensure_info(*h, type, header);
        decode(*h, out);
    });
}

} // namespace pxk

using namespace pxk;

extern "C" {

PXK_API int Pxk_init(void) {
    const std::lock_guard guard(g_mutex);
    ++g_init_count;
    return PXK_OK;
}

PXK_API int Pxk_deinit(void) {
    std::vector<HandlePtr> closing;
    {
        const std::lock_guard guard(g_mutex);
        if (g_init_count > 0 && --g_init_count == 0)
            closing.swap(g_handles);
    }
    // Released outside the lock: a handle still in use by another call
    // lives on until that call returns.
    closing.clear();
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
            if (common::extension_list_contains(types[i].info.extensions, ext)) {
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
        // O_NONBLOCK: a named pipe would otherwise block this open until a
        // writer appears; it changes nothing for a regular file.
        Fd fd(::open(filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        auto h = std::make_shared<Handle>();
        h->fd.adopt(fd);
        return add_handle(std::move(h));
    } catch (...) {
        return -1;
    }
}

PXK_API int Pxk_io_create(const char *filename, int mode) {
    if (filename == nullptr || mode != PXK_MODE_CREATE)
        return -1;
    try {
        auto h = std::make_shared<Handle>();
        h->writing = true;
        if (!plan_target(filename, h->target))
            return -1;
        return add_handle(std::move(h));
    } catch (...) {
        return -1;
    }
}

PXK_API void Pxk_io_close(int handle) {
    HandlePtr closing;
    const std::lock_guard guard(g_mutex);
    if (handle >= 1 && static_cast<std::size_t>(handle) <= g_handles.size())
        closing.swap(g_handles[static_cast<std::size_t>(handle) - 1]);
}

PXK_API int Pxk_read_header(const char *filename, int handle, int type, ImageHeader *header,
                            const char *options) {
    (void)filename; // the handle already names the file
    return guarded([&] {
        if (header == nullptr)
            fail(PXK_ERR_ARGUMENT);
        HandlePtr h = reader(handle);
        const std::lock_guard guard(h->lock);
        h->failed = PXK_OK;
        load_info(*h, type, options);
        header->width = h->info.width;
        header->height = h->info.height;
        header->bpp = h->info.bpp;
    });
}

PXK_API int Pxk_read_palette(int handle, int type, const ImageHeader *header, Palette *palette) {
    return guarded([&] {
        if (palette == nullptr)
            fail(PXK_ERR_ARGUMENT);
        HandlePtr h = reader(handle);
        const std::lock_guard guard(h->lock);
        ensure_info(*h, type, header);
        const int n = palette_entries(h->info.bpp);
        for (int i = 0; i < n; ++i)
            palette->entries[i] = h->info.palette.entries[i];
    });
}

PXK_API int Pxk_read_data(int handle, int type, const ImageHeader *header, void *data) {
    return guarded([&] {
        if (data == nullptr)
            fail(PXK_ERR_ARGUMENT);
        HandlePtr h = reader(handle);
        const std::lock_guard guard(h->lock);
        ensure_info(*h, type, header);
        // The header matched the handle's layout, so the caller's buffer,
        // sized from that header, has the layout's size.
        decode(*h, Pixels(static_cast<std::uint8_t *>(data), data_size(h->info)));
    });
}

PXK_API int Pxk_write(const char *filename, int handle, int type, const ImageHeader *header,
                      const Palette *palette, const void *data, const char *options) {
    return guarded([&] {
        HandlePtr h = find_handle(handle);
        if (h == nullptr || !h->writing)
            fail(PXK_ERR_HANDLE);
        const std::lock_guard guard(h->lock);
        if (header == nullptr || data == nullptr)
            fail(PXK_ERR_ARGUMENT);
        // Everything is checked before the file system is touched.
        const FileType &ft = filetype(type);
        const Options opt = parse_options(options);
        if (ft.codec->write == nullptr || (ft.info.flags & common::write_bit(header->bpp)) == 0)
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
        const char *name = filename != nullptr ? filename : "";
        auto write_file = [&](std::FILE *out) { ft.codec->write(out, name, opt, img); };
        if (h->target.replace)
            replace_file(h->target, write_file);
        else
            write_in_place(h->target, write_file);
    });
}

PXK_API int pxk_read_imgcount(const char *filename, int handle, int type, int *count) {
    (void)filename;
    return guarded([&] {
        if (count == nullptr)
            fail(PXK_ERR_ARGUMENT);
        HandlePtr h = reader(handle);
        const std::lock_guard guard(h->lock);
        const FileType &ft = filetype(type);
        on_reader(*h, [&] { *count = ft.codec->count(h->bytes()); });
    });
}

} // extern "C"
