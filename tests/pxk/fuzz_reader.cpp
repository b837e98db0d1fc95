// Fuzz target for one reader (the file type named by PXK_FUZZ_TYPE): the
// header, the pixel data and the image count of arbitrary bytes, through
// the same handle and decode path as a file read by Pxk_io_open. Every
// outcome but a crash, a sanitizer report or a hang is acceptable; errors
// come back as codes.
#include "private.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

int file_type() {
    const auto types = pxk::filetypes();
    for (std::size_t i = 0; i < types.size(); ++i)
        if (std::strcmp(types[i].info.shortname, PXK_FUZZ_TYPE) == 0)
            return static_cast<int>(i);
    __builtin_trap();
}

// Pixel buffers are the caller's: a fuzzer does not allocate beyond this.
constexpr std::size_t kMaxData = 64u << 20;

void read_image(int type, const std::uint8_t *data, std::size_t size, const char *options) {
    const int handle = pxk::open_bytes(pxk::Bytes(data, size));
    if (handle < 0)
        __builtin_trap();
    ImageHeader header{};
    if (Pxk_read_header("", handle, type, &header, options) == PXK_OK) {
        Palette palette{};
        if (Pxk_read_palette(handle, type, &header, &palette) != PXK_OK)
            __builtin_trap(); // the palette comes with the header
        const std::size_t n =
            pxk::row_stride(header.width, header.bpp) * static_cast<std::size_t>(header.height);
        if (n <= kMaxData) {
            try {
                std::vector<std::uint8_t> out(n);
                const int rc = pxk::read_data_into(handle, type, &header, out);
                // A failure poisons the handle: the next read answers the same.
                if (rc != PXK_OK && pxk::read_data_into(handle, type, &header, out) != rc)
                    __builtin_trap();
            } catch (const std::bad_alloc &) {
            }
        }
    }
    int count = 0;
    (void)pxk_read_imgcount("", handle, type, &count);
    Pxk_io_close(handle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const int type = file_type();
    Pxk_init();
    read_image(type, data, size, nullptr);
    read_image(type, data, size, "index=1");
    Pxk_deinit();
    return 0;
}
