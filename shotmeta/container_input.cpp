// The input slot seen as a file of known length with bounded reads.
//
// Offsets here are file offsets: any TIFF window of an earlier part of the
// run is put aside while a container is walked.
#include "container_input.h"

#include "guarded_io.h"

#include <climits>
#include <cstdio>
#include <sys/stat.h>

namespace shotmeta {

container_input::container_input() {
    clear_input_window();
    struct stat status {};
    const int fd = fileno(in_file);
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        length_ = static_cast<std::uint64_t>(status.st_size);
        return;
    }
    // A stream in memory (the fuzz targets) or a pipe: measured by a seek.
    seek_input(0, SEEK_END);
    const long end = std::ftell(in_file);
    length_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

bool container_input::read(std::uint64_t offset, void *buffer, std::size_t n) const {
    if (!holds(offset, n) || offset > static_cast<std::uint64_t>(LONG_MAX)) {
        return false;
    }
    seek_input(static_cast<long>(offset), SEEK_SET);
    read_exact(buffer, n);
    return true;
}

std::optional<std::uint32_t> container_input::u16(std::uint32_t order, std::uint64_t offset) const {
    unsigned char bytes[2];
    if (!read(offset, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    return get_u16(order, bytes);
}

std::optional<std::uint32_t> container_input::u32(std::uint32_t order, std::uint64_t offset) const {
    unsigned char bytes[4];
    if (!read(offset, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    return get_u32(order, bytes);
}

std::optional<std::uint64_t> container_input::u64(std::uint32_t order, std::uint64_t offset) const {
    unsigned char bytes[8];
    if (!read(offset, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    const std::uint64_t a = get_u32(order, bytes);
    const std::uint64_t b = get_u32(order, bytes + 4);
    return order == BYTE_ORDER_II ? (b << 32) | a : (a << 32) | b;
}

} // namespace shotmeta
