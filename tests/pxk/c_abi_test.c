/* The public header from C: it compiles as C11, and a C program can list
 * the types, write a picture and read it back through the shared library.
 * Exits non-zero with a message on the first failure. */
#include "pxk.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Runs one round trip in main: a 1x2 picture is written through a create handle, read back through
   a second handle and compared byte by byte. CHECK counts a failure and carries on, so later
   mismatches are printed too, and the exit status comes from this counter at the end. The type
   guessed from the path serves both the write and the reads, and the header is read before the
   data because Pxk_read_data takes it. */
static int failures = 0;

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);                                       \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "pxk_c_abi.bmp";
    /* Each pixel has 3 bytes and one of padding, set to zero because the comparison after reading
       covers it too. */
    unsigned char pixels[2 * 4] = {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0}; /* 1x2 at 24 bpp, padded rows */
    unsigned char back[sizeof pixels];
    ImageHeader hdr, got;
    Palette pal;
    FileTypeInfo info;
    /* The assignment makes the compiler check the function against its pointer type; the call near
       the end goes through it. */
    pxk_read_imgcount_fn count_fn = pxk_read_imgcount;
    int n = 0, type = -1, h, count = 0;

    Pxk_init();
    CHECK(Pxk_version() == PXK_LIBRARY_VERSION);
    CHECK(Pxk_query_n_filetypes(&n) == PXK_OK && n > 0);
    CHECK(Pxk_query_filetype(0, &info) == PXK_OK && strlen(info.shortname) > 0);
    CHECK(Pxk_guess_filetype(path, &type) == PXK_OK);
    CHECK(strcmp(Pxk_err(PXK_ERR_NOMEM), "Out of memory") == 0);
    /* Callers compile these layouts in, so a changed size would break them: 256 palette entries of
       3 bytes, without padding, make 768. */
    CHECK(sizeof(ImageHeader) == 3 * sizeof(int) + 2000);
    CHECK(sizeof(PaletteEntry) == 3 && sizeof(Palette) == 768);

    memset(&hdr, 0, sizeof hdr);
    memset(&pal, 0, sizeof pal);
    hdr.width = 1;
    hdr.height = 2;
    hdr.bpp = 24;
    h = Pxk_io_create(path, PXK_MODE_CREATE);
    CHECK(h >= 0);
    CHECK(Pxk_write(path, h, type, &hdr, &pal, pixels, "") == PXK_OK);
    Pxk_io_close(h);

    memset(&got, 0, sizeof got);
    h = Pxk_io_open(path, PXK_MODE_READ);
    CHECK(h >= 0);
    CHECK(Pxk_read_header(path, h, type, &got, "") == PXK_OK);
    CHECK(got.width == 1 && got.height == 2 && got.bpp == 24);
    CHECK(Pxk_read_data(h, type, &got, back) == PXK_OK);
    CHECK(memcmp(back, pixels, sizeof pixels) == 0);
    CHECK(count_fn(path, h, type, &count) == PXK_OK && count == 1);
    Pxk_io_close(h);
    Pxk_deinit();
    remove(path);
    if (failures == 0)
        printf("C interface: all checks passed\n");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
