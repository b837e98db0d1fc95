// Fuzz target for one reader (the file type named by PXK_FUZZ_TYPE): the
// header, the pixel data and the image count of arbitrary bytes. Every
// outcome but a crash, a sanitizer report or a hang is acceptable; errors
// come back as pxk::Error.
#include "private.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

const pxk::Codec &codec() {
    for (const pxk::FileType &t : pxk::filetypes())
        if (std::strcmp(t.info.shortname, PXK_FUZZ_TYPE) == 0)
            return *t.codec;
    __builtin_trap();
}

// Pixel buffers are the caller's: a fuzzer does not allocate beyond this.
constexpr std::size_t kMaxData = 64u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const pxk::Bytes file(data, size);
    const pxk::Codec &c = codec();
    for (int index = 0; index < 2; ++index) {
        try {
            pxk::Options opt;
            opt.index = index;
            pxk::Info info;
            c.read_info(file, opt, info);
            pxk::check_dimensions(info.width, info.height, info.bpp);
            const std::size_t n =
                pxk::row_stride(info.width, info.bpp) * static_cast<std::size_t>(info.height);
            if (n <= kMaxData) {
                std::vector<std::uint8_t> out(n);
                c.read_pixels(file, opt, info, out.data());
            }
        } catch (const pxk::Error &) {
        } catch (const std::bad_alloc &) {
        }
    }
    try {
        c.count(file);
    } catch (const pxk::Error &) {
    }
    return 0;
}
