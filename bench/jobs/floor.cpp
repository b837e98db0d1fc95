// The floor of a whole job inside Regina: two external functions that do
// only the variable-pool traffic our handlers cannot avoid, with the same
// requests the handlers make (rexxbind), and no image work at all.
//
//   FloorSet(name, size)    sets variable `name` to `size` bytes
//   FloorFetch(name, size)  fetches `name` (at most `size` bytes) and
//                           answers its length
//   FloorRead(file, name, size)   FloorSet with the bytes read first from
//                                 the end of `file` (its pixel rows, for a
//                                 raw PNM), in one read
//   FloorWrite(file, name, size)  FloorFetch, then those bytes written as a
//                                 new file beside `file` in one write and
//                                 renamed over it
//
// floor.rexx runs a job's script with each pxk call replaced by these, so
// its time is what no implementation of those calls can beat. The bytes
// come from, and go to, one buffer kept for the whole process: the floor
// pays for one fresh block, the least any implementation needs to hand the
// interpreter a picture, and none after it.
// With FloorRead and FloorWrite it also pays for the file system what a
// job of uncompressed files must: reading the pixels once and writing
// them once, replacing the target only with a complete file as PXK_FileWrite
// does (no header is written; it is a few bytes).
#include "rexxbind/saa.h"
#include "rexxbind/variables.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// At least size + 1 bytes, all touched. Mapped as pxkmem maps its blocks
// (huge pages where the kernel has them), so that the floor's one fresh
// block costs no more than one of ours: a floor from 4 KiB pages would be
// some 30 ms above what the library itself pays for a 72 MB block here.
// Null when no memory.
char *scratch(std::size_t size) {
    static char *buffer = nullptr;
    static std::size_t length = 0;
    if (length < size + 1) {
        if (buffer != nullptr)
            (void)::munmap(buffer, length);
        length = size + 1;
        void *p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            buffer = nullptr;
            length = 0;
            return nullptr;
        }
#ifdef MADV_HUGEPAGE
        if (length >= (std::size_t{2} << 20))
            (void)::madvise(p, length, MADV_HUGEPAGE);
#endif
        buffer = static_cast<char *>(p);
        std::memset(buffer, 0x5a, length);
    }
    return buffer;
}

std::string_view arg(PRXSTRING argv, ULONG i) {
    return {argv[i].strptr, static_cast<std::size_t>(argv[i].strlength)};
}

bool parse_size(std::string_view text, std::size_t &size) {
    const std::string s(text);
    char *end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0')
        return false;
    size = static_cast<std::size_t>(v);
    return true;
}

// The last `size` bytes of the file (all of it when shorter) into the
// start of `out`: how many, or -1.
long long read_tail(const std::string &file, char *out, std::size_t size) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    long long done = -1;
    if (::fstat(fd, &st) == 0) {
        const auto length = static_cast<std::size_t>(st.st_size);
        const std::size_t want = length < size ? length : size;
        const off_t at = static_cast<off_t>(length - want);
        std::size_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, out + got, want - got, at + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        done = static_cast<long long>(got);
    }
    ::close(fd);
    return done;
}

// `size` bytes into a new file beside `file`, then renamed over it.
bool write_beside(const std::string &file, const char *bytes, std::size_t size) {
    const std::string temporary = file + ".floor-new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && done == size;
    if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
        (void)::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void answer(PRXSTRING result, std::size_t value) {
    // The interpreter gives a result buffer of 256 bytes.
    result->strlength = static_cast<std::size_t>(std::snprintf(result->strptr, 256, "%zu", value));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) APIRET APIENTRY FLOORSET(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                                                PRXSTRING result) {
    std::size_t size = 0;
    if (argc != 2 || !parse_size(arg(argv, 1), size))
        return rexxbind::kIncorrectCall;
    char *b = scratch(size);
    if (b == nullptr || !rexxbind::set_variable(arg(argv, 0), std::string_view(b, size)))
        return rexxbind::kIncorrectCall;
    answer(result, size);
    return rexxbind::kDone;
}

__attribute__((visibility("default"))) APIRET APIENTRY FLOORFETCH(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                                                  PRXSTRING result) {
    std::size_t size = 0;
    if (argc != 2 || !parse_size(arg(argv, 1), size))
        return rexxbind::kIncorrectCall;
    char *b = scratch(size);
    const auto got = b != nullptr ? rexxbind::fetch_variable(arg(argv, 0), b, size) : std::nullopt;
    if (!got)
        return rexxbind::kIncorrectCall;
    answer(result, *got);
    return rexxbind::kDone;
}

__attribute__((visibility("default"))) APIRET APIENTRY FLOORREAD(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                                                 PRXSTRING result) {
    std::size_t size = 0;
    if (argc != 3 || !parse_size(arg(argv, 2), size))
        return rexxbind::kIncorrectCall;
    char *b = scratch(size);
    if (b == nullptr || read_tail(std::string(arg(argv, 0)), b, size) < 0)
        return rexxbind::kIncorrectCall;
    if (!rexxbind::set_variable(arg(argv, 1), std::string_view(b, size)))
        return rexxbind::kIncorrectCall;
    answer(result, size);
    return rexxbind::kDone;
}

__attribute__((visibility("default"))) APIRET APIENTRY FLOORWRITE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                                                  PRXSTRING result) {
    std::size_t size = 0;
    if (argc != 3 || !parse_size(arg(argv, 2), size))
        return rexxbind::kIncorrectCall;
    char *b = scratch(size);
    const auto got = b != nullptr ? rexxbind::fetch_variable(arg(argv, 1), b, size) : std::nullopt;
    if (!got || !write_beside(std::string(arg(argv, 0)), b, *got))
        return rexxbind::kIncorrectCall;
    answer(result, *got);
    return rexxbind::kDone;
}

} // extern "C"
