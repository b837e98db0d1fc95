// Guarded file access in-process: the byte-order codec, the chunk sizes of
// the bulk copies, and the failures of real streams (/dev/full, bad seeks,
// a read error in the middle of a copy) with their exact messages.
#include "guarded_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace shotmeta;

struct codec_case {
    std::vector<unsigned char> bytes;
    std::uint32_t order;
    std::uint32_t u16;
    std::uint32_t u32;
};

TEST(shotmeta_io, codec_decodes_and_encodes_both_orders) {
    const std::vector<codec_case> cases = {
        {{0x01, 0x02, 0x03, 0x04}, BYTE_ORDER_MM, 258, 0x01020304},
        {{0x01, 0x02, 0x03, 0x04}, BYTE_ORDER_II, 513, 0x04030201},
        // High bits set: no sign extension anywhere.
        {{0xFF, 0xFE, 0x80, 0x81}, BYTE_ORDER_MM, 0xFFFE, 0xFFFE8081},
        {{0xFF, 0xFE, 0x80, 0x81}, BYTE_ORDER_II, 0xFEFF, 0x8180FEFF},
    };
    for (const codec_case &c : cases) {
        SCOPED_TRACE(c.order == BYTE_ORDER_MM ? "MM" : "II");
        EXPECT_EQ(get_u16(c.order, c.bytes.data()), c.u16);
        EXPECT_EQ(get_u32(c.order, c.bytes.data()), c.u32);
        std::vector<unsigned char> out(4, 0);
        put_u16(c.order, out.data(), c.u16 | 0xABCD0000); // only the low 16 bits count
        EXPECT_EQ(out, (std::vector<unsigned char>{c.bytes[0], c.bytes[1], 0, 0}));
        put_u32(c.order, out.data(), c.u32);
        EXPECT_EQ(out, c.bytes);
    }
}

// A memory stream that records the size of every request the copy makes.
struct recording_stream {
    std::vector<unsigned char> data;
    std::size_t position = 0;
    std::vector<std::size_t> requests;
    bool fail_after_first = false;
};

ssize_t recording_read(void *cookie, char *buffer, std::size_t size) {
    auto *s = static_cast<recording_stream *>(cookie);
    s->requests.push_back(size);
    if (s->fail_after_first && s->requests.size() > 1) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min(size, s->data.size() - s->position);
    std::copy_n(s->data.begin() + static_cast<long>(s->position), n, buffer);
    s->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t recording_write(void *cookie, const char *buffer, std::size_t size) {
    auto *s = static_cast<recording_stream *>(cookie);
    s->requests.push_back(size);
    s->data.insert(s->data.end(), buffer, buffer + size);
    return static_cast<ssize_t>(size);
}

std::FILE *open_recording(recording_stream &s, const char *mode) {
    std::FILE *f = fopencookie(&s, mode, {recording_read, recording_write, nullptr, nullptr});
    // Unbuffered, so each request of the copy reaches the stream as made.
    static_cast<void>(setvbuf(f, nullptr, _IONBF, 0));
    return f;
}

std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<unsigned char>(i * 31 + i / 256);
    }
    return v;
}

TEST(shotmeta_io, bulk_copies_move_at_most_one_chunk_at_a_time) {
    recording_stream source;
    source.data = pattern(3 * COPY_CHUNK + 1234);
    recording_stream sink;
    in_file = open_recording(source, "r");
    in_name = "source";
    out_file = open_recording(sink, "w");
    out_name = "sink";

    copy_bytes(COPY_CHUNK + 100); // a counted copy stops exactly where told
    const std::size_t after_counted = sink.data.size();
    copy_to_end();
    static_cast<void>(std::fclose(in_file));
    static_cast<void>(std::fclose(out_file));

    EXPECT_EQ(after_counted, COPY_CHUNK + 100);
    EXPECT_EQ(sink.data, source.data);
    for (std::size_t r : source.requests) {
        EXPECT_LE(r, COPY_CHUNK);
    }
    for (std::size_t r : sink.requests) {
        EXPECT_LE(r, COPY_CHUNK);
    }
    EXPECT_GE(source.requests.size(), 4U);
}

// Every copy_file_range call the copy makes, by its length. The program's
// calls bind to this definition rather than the C library's; it passes
// them on to the system call.
std::vector<std::size_t> kernel_copy_requests;

} // namespace

extern "C" ssize_t copy_file_range(int in_fd, off_t *in_off, int out_fd, off_t *out_off, std::size_t len,
                                   unsigned int flags) {
    kernel_copy_requests.push_back(len);
    return syscall(SYS_copy_file_range, in_fd, in_off, out_fd, out_off, len, flags);
}

namespace {

// Between real files the copy to the end goes through the kernel, still in
// calls of at most one chunk, from wherever both files stand (here an output
// position that is not a multiple of anything) to the input's end.
TEST(shotmeta_io, kernel_copies_move_at_most_one_chunk_at_a_time) {
    char dir[] = "/tmp/smio.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string source_name = std::string(dir) + "/source";
    const std::string sink_name = std::string(dir) + "/sink";
    const std::vector<unsigned char> data = pattern(5 * COPY_CHUNK + 777);
    std::FILE *f = std::fopen(source_name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    ASSERT_EQ(std::fclose(f), 0);

    open_input(source_name.c_str());
    open_output(sink_name.c_str());
    const std::vector<unsigned char> head(2883, 0xAB);
    write_exact(head.data(), head.size());
    seek_input(197, SEEK_SET);
    kernel_copy_requests.clear();
    copy_to_end();
    close_input();
    close_output();

    std::vector<unsigned char> expected = head;
    expected.insert(expected.end(), data.begin() + 197, data.end());
    f = std::fopen(sink_name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> sink(expected.size() + 1);
    sink.resize(std::fread(sink.data(), 1, sink.size(), f));
    static_cast<void>(std::fclose(f));
    static_cast<void>(std::remove(source_name.c_str()));
    static_cast<void>(std::remove(sink_name.c_str()));
    static_cast<void>(rmdir(dir));

    EXPECT_EQ(sink, expected);
    ASSERT_GE(kernel_copy_requests.size(), 6U) << "the copy did not go through the kernel";
    for (std::size_t r : kernel_copy_requests) {
        EXPECT_LE(r, COPY_CHUNK);
    }
}

// The message a fatal path must print, as a whole-output regular expression
// (or only its end, where a sanitizer may report before the program does).
std::string exactly(const std::string &text, bool whole = true) {
    std::string re = whole ? "^" : "";
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            re += '\\';
        }
        re += c;
    }
    return re + "$";
}

struct failure_case {
    const char *name;
    void (*action)();
    const char *message;
    bool whole = true;
};

void write_chunk_to_full_device() {
    open_output("/dev/full");
    static const std::vector<unsigned char> chunk(COPY_CHUNK, 1);
    write_exact(chunk.data(), chunk.size());
}

void close_full_device() {
    open_output("/dev/full");
    write_u8(1); // buffered: the failure shows when the stream is flushed
    close_output();
}

// Devices accept any offset; a regular file refuses one before its start.
void seek_input_before_start() {
    open_input("/proc/self/exe");
    in_name = "zeros";
    seek_input(-5, SEEK_SET);
}

void seek_output_before_start() {
    char name[] = "/tmp/shotmeta-io-test-XXXXXX";
    close(mkstemp(name));
    open_output(name);
    unlink(name);
    out_name = "nothing";
    seek_output(-5, SEEK_SET);
}

void read_error_in_copy_to_end() {
    static recording_stream source;
    source.data = pattern(3 * COPY_CHUNK);
    source.fail_after_first = true;
    in_file = open_recording(source, "r");
    in_name = "flaky";
    open_output("/dev/null");
    copy_to_end();
}

void allocate_too_much() {
    static_cast<void>(malloc_or_exit(std::size_t{1} << 62));
}

void read_past_end() {
    open_input("/dev/null");
    read_u32(BYTE_ORDER_II);
}

TEST(shotmeta_io, failures_end_the_program_with_their_message) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The children are fresh processes: under AddressSanitizer they must be
    // told to let a failed allocation return null as malloc does.
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":allocator_may_return_null=1";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    const std::vector<failure_case> cases = {
        {"write", write_chunk_to_full_device,
         "Cannot write to file '/dev/full'.\nError: No space left on device\n"},
        {"close", close_full_device, "Cannot close file '/dev/full'.\nError: No space left on device\n"},
        {"seek input", seek_input_before_start,
         "Cannot set read offset for file 'zeros'.\nError: Invalid argument\n"},
        {"seek output", seek_output_before_start,
         "Cannot set write offset for 'nothing'.\nError: Invalid argument\n"},
        {"read error", read_error_in_copy_to_end,
         "Cannot read from file 'flaky'.\nError: Input/output error\n"},
        {"allocation", allocate_too_much, "Could not allocate 4611686018427387904 bytes of memory.\n", false},
        {"end of file", read_past_end,
         "Cannot read from file '/dev/null'.\nError: End of file is reached.\n"},
    };
    for (const failure_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.action(), testing::ExitedWithCode(2), exactly(c.message, c.whole));
    }
}

} // namespace
