// Driver of bench/codec/run.sh: one decode or one encode through libpxk's
// C entry points, as a whole process, so that it is timed exactly like the
// ImageMagick command it is compared with.
//
//   bench_codec decode FILE [OPTIONS]   read header, palette and pixels
//   bench_codec encode IN OUT [OPTIONS] read IN, write OUT (type from name)
#include "pxk.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Image {
    ImageHeader header{};
    Palette palette{};
    // Left uninitialised, as a caller hands pxk a block of its own (pxkfuncs
    // does): zeroing it first would time a pass over the picture that no
    // real caller makes.
    std::unique_ptr<unsigned char[]> data;
};

bool load(const char *path, Image &img, const char *options = "") {
    int type = -1;
    if (Pxk_guess_filetype(path, &type) != 0)
        return false;
    const int h = Pxk_io_open(path, PXK_MODE_READ);
    if (h < 0)
        return false;
    int rc = Pxk_read_header(path, h, type, &img.header, options);
    if (rc == 0)
        rc = Pxk_read_palette(h, type, &img.header, &img.palette);
    if (rc == 0) {
        img.data = std::make_unique_for_overwrite<unsigned char[]>(
            static_cast<std::size_t>(pxk_row_stride(img.header.width, img.header.bpp)) *
            static_cast<std::size_t>(img.header.height));
        rc = Pxk_read_data(h, type, &img.header, img.data.get());
    }
    Pxk_io_close(h);
    if (rc != 0)
        (void)std::fprintf(stderr, "%s: %s\n", path, Pxk_err(rc));
    return rc == 0;
}

bool save(const char *path, const Image &img, const char *options) {
    int type = -1;
    if (Pxk_guess_filetype(path, &type) != 0)
        return false;
    const int h = Pxk_io_create(path, PXK_MODE_CREATE);
    if (h < 0)
        return false;
    const int rc = Pxk_write(path, h, type, &img.header, &img.palette, img.data.get(), options);
    Pxk_io_close(h);
    if (rc != 0)
        (void)std::fprintf(stderr, "%s: %s\n", path, Pxk_err(rc));
    return rc == 0;
}

} // namespace

int main(int argc, char **argv) {
    Pxk_init();
    Image img;
    bool ok = false;
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "decode") == 0)
        ok = load(argv[2], img, argc == 4 ? argv[3] : "");
    else if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "encode") == 0)
        ok = load(argv[2], img) && save(argv[3], img, argc == 5 ? argv[4] : "");
    else
        (void)std::fprintf(stderr, "usage: bench_codec decode FILE [OPTIONS] | encode IN OUT [OPTIONS]\n");
    Pxk_deinit();
    return ok ? 0 : 1;
}
