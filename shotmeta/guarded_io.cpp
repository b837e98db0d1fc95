// Guarded file access: the byte-order codec, the input and output slots and
// the chunked copy between them. Each operation checks the one library call
// whose failure matters and ends the program with a message naming the file.
#include "guarded_io.h"

#include "fatal.h"
#include "termination_signals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shotmeta {

std::uint32_t byte_order = 0;

std::FILE *in_file = nullptr;
const char *in_name = "";
std::FILE *out_file = nullptr;
const char *out_name = "";

namespace {
// The one transfer buffer of copy_bytes and copy_to_end.
unsigned char copy_buffer[COPY_CHUNK];

// Stream buffers of the chunk size: with stdio's default (the file system's
// 4096-byte block) each chunk that follows a few header bytes would cost two
// system calls; with these it costs one. One slot holds one stream at a time,
// so each slot's buffer is reused.
unsigned char in_stream_buffer[COPY_CHUNK];
unsigned char out_stream_buffer[COPY_CHUNK];

void use_buffer(std::FILE *file, unsigned char *buffer) {
    // Only a failure to enlarge the buffer is possible, which costs speed.
    static_cast<void>(std::setvbuf(file, reinterpret_cast<char *>(buffer), _IOFBF, COPY_CHUNK));
}
} // namespace

std::uint32_t get_u16(std::uint32_t order, const unsigned char *p) {
    if (order == BYTE_ORDER_II) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
    }
    return static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]);
}

std::uint32_t get_u32(std::uint32_t order, const unsigned char *p) {
    if (order == BYTE_ORDER_II) {
        return get_u16(order, p) | get_u16(order, p + 2) << 16;
    }
    return get_u16(order, p) << 16 | get_u16(order, p + 2);
}

void put_u16(std::uint32_t order, unsigned char *p, std::uint32_t value) {
    const auto high = static_cast<unsigned char>(value >> 8 & 0xFF);
    const auto low = static_cast<unsigned char>(value & 0xFF);
    if (order == BYTE_ORDER_II) {
        p[0] = low;
        p[1] = high;
    } else {
        p[0] = high;
        p[1] = low;
    }
}

void put_u32(std::uint32_t order, unsigned char *p, std::uint32_t value) {
    if (order == BYTE_ORDER_II) {
        put_u16(order, p, value & 0xFFFF);
        put_u16(order, p + 2, value >> 16);
    } else {
        put_u16(order, p, value >> 16);
        put_u16(order, p + 2, value & 0xFFFF);
    }
}

void *malloc_or_exit(std::size_t n) {
    void *block = std::malloc(n);
    if (block == nullptr) {
        fatal("Could not allocate %lu bytes of memory", static_cast<unsigned long>(n));
    }
    return block;
}

// ---- Input slot ---------------------------------------------------------

void open_input(const char *name) {
    in_name = name;
    in_file = std::fopen(name, "rb");
    if (in_file == nullptr) {
        fatal_sys("Cannot open file '%s' for reading", name);
    }
    use_buffer(in_file, in_stream_buffer);
}

void close_input() {
    std::FILE *file = in_file;
    in_file = nullptr;
    if (std::fclose(file) != 0) {
        fatal_sys("Cannot close file '%s'", in_name);
    }
}

void read_exact(void *buffer, std::size_t n) {
    if (n == 0) {
        return;
    }
    if (std::fread(buffer, 1, n, in_file) != n) {
        if (std::feof(in_file) != 0) {
            fatal("Cannot read from file '%s'.\nError: End of file is reached", in_name);
        }
        fatal_sys("Cannot read from file '%s'", in_name);
    }
}

long input_origin = 0;
std::uint64_t input_window_length = 0;

void set_input_window(long origin, std::uint64_t length) {
    input_origin = origin;
    input_window_length = length;
}

void clear_input_window() {
    set_input_window(0, 0);
}

void seek_input(long offset, int whence) {
    if (whence == SEEK_SET) {
        offset += input_origin;
    }
    if (std::fseek(in_file, offset, whence) < 0) {
        fatal_sys("Cannot set read offset for file '%s'", in_name);
    }
}

std::uint32_t read_u8() {
    unsigned char byte = 0;
    read_exact(&byte, 1);
    return byte;
}

std::uint32_t read_u16(std::uint32_t order) {
    unsigned char bytes[2];
    read_exact(bytes, sizeof bytes);
    return get_u16(order, bytes);
}

std::uint32_t read_u32(std::uint32_t order) {
    unsigned char bytes[4];
    read_exact(bytes, sizeof bytes);
    return get_u32(order, bytes);
}

// ---- Output slot --------------------------------------------------------

void open_output(const char *name) {
    out_name = name;
    out_file = std::fopen(name, "wb");
    if (out_file == nullptr) {
        fatal_sys("Cannot open file %s for writing", name);
    }
    use_buffer(out_file, out_stream_buffer);
}

void open_temp_output(char *name_template) {
    // No signal between the file's creation and its registration for
    // removal, or it would stay behind.
    hold_termination_signals();
    const int fd = mkstemp(name_template);
    if (fd >= 0) {
        temp_name = name_template;
    }
    release_termination_signals();
    if (fd < 0) {
        // glibc leaves its last random try in the name; the message shows the
        // template the user can relate to the destination.
        std::memset(name_template + std::strlen(name_template) - 6, 'X', 6);
        fatal_sys("Cannot create temporary file '%s'", name_template);
    }
    // Registered for removal at once (above): should fdopen fail, the empty
    // file would otherwise stay behind.
    out_name = name_template;
    out_file = fdopen(fd, "wb");
    if (out_file == nullptr) {
        fatal_sys("Cannot open temporary file '%s' for writing", name_template);
    }
    use_buffer(out_file, out_stream_buffer);
}

namespace {

// open(2) without waiting on a FIFO (O_NONBLOCK, dropped again once the file
// is open: it means nothing for a regular file), refusing what is neither a
// regular file nor, where allowed, a directory. -1 when open itself failed.
int open_without_blocking(const char *name, int flags, bool directory_allowed) {
    const int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(status.st_mode) && !(directory_allowed && S_ISDIR(status.st_mode))) {
        close(fd);
        fatal("File '%s' is not a JPEG", name);
    }
    static_cast<void>(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK));
    return fd;
}

} // namespace

void open_destination_input(const char *name) {
    in_name = name;
    const int fd = open_without_blocking(name, O_RDONLY, true);
    in_file = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (in_file == nullptr) {
        fatal_sys("Cannot open file '%s' for reading", name);
    }
    use_buffer(in_file, in_stream_buffer);
}

void open_output_in_place(const char *name) {
    out_name = name;
    const int fd = open_without_blocking(name, O_RDWR, false);
    out_file = fd < 0 ? nullptr : fdopen(fd, "r+b");
    if (out_file == nullptr) {
        fatal_sys("Cannot open file %s for writing", name);
    }
    use_buffer(out_file, out_stream_buffer);
}

void reserve_output(std::uint64_t length) {
    if (length == 0) {
        return;
    }
    const int fd = fileno(out_file);
    // KEEP_SIZE: blocks beyond the end are set aside without lengthening
    // the file, so a refusal leaves it exactly as it was. A file system
    // that cannot do it answers EOPNOTSUPP (or, for this mode, EINVAL).
    int result = 0;
    do {
        result = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        fatal_sys("Cannot write to file '%s'", out_name);
    }
}

void cut_output_here() {
    if (std::fflush(out_file) != 0) {
        fatal_sys("Cannot write to file '%s'", out_name);
    }
    // Only a regular file has a length to cut.
    struct stat status {};
    const int fd = fileno(out_file);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const long length = std::ftell(out_file);
    if (length < 0 || ftruncate(fd, length) != 0) {
        fatal_sys("Cannot write to file '%s'", out_name);
    }
}

void close_output() {
    std::FILE *file = out_file;
    out_file = nullptr;
    if (std::fclose(file) != 0) {
        fatal_sys("Cannot close file '%s'", out_name);
    }
}

void write_exact(const void *buffer, std::size_t n) {
    if (std::fwrite(buffer, 1, n, out_file) != n) {
        fatal_sys("Cannot write to file '%s'", out_name);
    }
}

void seek_output(long offset, int whence) {
    if (std::fseek(out_file, offset, whence) < 0) {
        fatal_sys("Cannot set write offset for '%s'", out_name);
    }
}

long tell_output() {
    return std::ftell(out_file);
}

void write_u8(std::uint32_t value) {
    const auto byte = static_cast<unsigned char>(value & 0xFF);
    write_exact(&byte, 1);
}

void write_u16(std::uint32_t order, std::uint32_t value) {
    unsigned char bytes[2];
    put_u16(order, bytes, value);
    write_exact(bytes, sizeof bytes);
}

void write_u32(std::uint32_t order, std::uint32_t value) {
    unsigned char bytes[4];
    put_u32(order, bytes, value);
    write_exact(bytes, sizeof bytes);
}

// ---- Copying ------------------------------------------------------------

void copy_bytes(std::size_t n) {
    while (n != 0) {
        const std::size_t k = n < COPY_CHUNK ? n : COPY_CHUNK;
        read_exact(copy_buffer, k);
        write_exact(copy_buffer, k);
        n -= k;
    }
}

namespace {
// Moves the rest of the input to the output inside the kernel, still one
// chunk per call, so the data are copied once between page caches instead of
// into our buffer and out again (a third of the run time on a 6 MB JPEG).
// Answers false, with both streams where they were, when the pair of files
// does not allow it (a pipe, another file system type, an old kernel); the
// stdio loop then does the copy and reports any error with its own message.
bool kernel_copy_to_end() {
    const int in_fd = fileno(in_file);
    const int out_fd = fileno(out_file);
    if (in_fd < 0 || out_fd < 0 || std::fflush(out_file) != 0) {
        return false;
    }
    off_t in_offset = ftello(in_file);
    off_t out_offset = ftello(out_file);
    if (in_offset < 0 || out_offset < 0) {
        return false;
    }
    const off_t in_start = in_offset;
    for (;;) {
        // Chunks end on chunk boundaries of the output, so each call fills
        // whole pages of it instead of finishing one page and starting
        // another, which the page cache handles at twice the cost; the first
        // call takes the odd rest. (A run into a 6 MB JPEG: 12 ms, not 15.)
        const auto k_max = static_cast<std::size_t>(COPY_CHUNK - out_offset % COPY_CHUNK);
        const ssize_t k = copy_file_range(in_fd, &in_offset, out_fd, &out_offset, k_max, 0);
        if (k == 0) {
            break;
        }
        if (k < 0) {
            if (in_offset != in_start) {
                // Part of the data went already: carry on from there with stdio,
                // which names the failing side if the fault persists.
                break;
            }
            return false;
        }
    }
    // Resynchronise both streams with the descriptors' new positions.
    if (fseeko(in_file, in_offset, SEEK_SET) != 0) {
        fatal_sys("Cannot read from file '%s'", in_name);
    }
    if (fseeko(out_file, out_offset, SEEK_SET) != 0) {
        fatal_sys("Cannot write to file '%s'", out_name);
    }
    return true;
}
} // namespace

void copy_to_end() {
    // Whatever the kernel could not move is left to the loop, which finds
    // the end at once when it moved everything.
    static_cast<void>(kernel_copy_to_end());
    for (;;) {
        const std::size_t k = std::fread(copy_buffer, 1, COPY_CHUNK, in_file);
        if (k == 0) {
            break;
        }
        write_exact(copy_buffer, k);
    }
    if (std::ferror(in_file) != 0) {
        fatal_sys("Cannot read from file '%s'", in_name);
    }
}

} // namespace shotmeta
