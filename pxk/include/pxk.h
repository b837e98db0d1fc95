/*
 * pxk: image file codec library.
 *
 * Reads and writes BMP, PNG, JPEG, TIFF, GIF, the PNM family (PAM
 * included), TGA, WebP and, where the build has them, HEIF, AVIF and JPEG
 * XL images into one in-memory pixel layout, through a plain C interface so
 * that any language binding can load it.
 *
 * Pixel layout (the same for every file type):
 *  - `height` rows of pxk_row_stride(width, bpp) bytes, each padded to a
 *    multiple of 4 bytes, stored bottom row first as in a device-independent
 *    bitmap;
 *  - 1 and 4 bpp: palette indices, the first pixel of a row in the most
 *    significant bits of its first byte; 8 bpp: one palette index per byte;
 *  - 24 bpp: blue, green, red; 32 bpp: blue, green, red, alpha;
 *  - 48 and 64 bpp: the same channels as 16-bit values in host byte order;
 *  - grey images come as 1, 4 or 8 bpp with a grey palette.
 *
 * Use: Pxk_init; Pxk_io_open a file, Pxk_read_header, then Pxk_read_palette
 * and/or Pxk_read_data on the same handle, Pxk_io_close; or Pxk_io_create,
 * Pxk_write, Pxk_io_close; then Pxk_deinit. Every call that can fail answers
 * an error code, 0 for success; Pxk_err gives its text.
 *
 * Threads: every entry point may be called from any thread; calls on
 * different handles run in parallel, calls on one handle one after the
 * other. Pxk_init/Pxk_deinit count for the whole process.
 */
#ifndef PXK_H
#define PXK_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PXK_API __attribute__((visibility("default")))
#else
#define PXK_API
#endif

/* Version multiplied by 100, as Pxk_version answers it. */
#define PXK_LIBRARY_VERSION 140

/* Modes of Pxk_io_open and Pxk_io_create. */
#define PXK_MODE_READ 0x8004
#define PXK_MODE_CREATE 0x8001

/* Error codes. Stable: a retired code keeps its number. */
#define PXK_OK 0
#define PXK_ERR_NOMEM 1       /* out of memory */
#define PXK_ERR_UNSUPPORTED 2 /* not supported (type, depth, feature) */
#define PXK_ERR_OPEN 3        /* the file cannot be opened or created */
#define PXK_ERR_READ 4        /* reading the file failed */
#define PXK_ERR_WRITE 5       /* writing the file failed */
#define PXK_ERR_TRUNCATED 6   /* the file ends too early */
#define PXK_ERR_CORRUPT 7     /* the file's contents are invalid */
#define PXK_ERR_NOT_TYPE 8    /* the file is not of the given type */
#define PXK_ERR_ARGUMENT 9    /* bad argument */
#define PXK_ERR_TOO_LARGE 10  /* dimensions or data size beyond the limits */
#define PXK_ERR_HANDLE 11     /* no such open handle, or wrong direction */
#define PXK_ERR_OPTION 12     /* unknown option or bad option value */
#define PXK_ERR_NO_TYPE 13    /* no file type matches the name */
#define PXK_ERR_INDEX 14      /* no image with that index in the file */
#define PXK_ERR_SEQUENCE 15   /* header not read on this handle yet */

/* Bits of FileTypeInfo.flags: which depths a type reads and writes. */
#define PXK_READ_1 0x1u
#define PXK_READ_4 0x2u
#define PXK_READ_8 0x4u
#define PXK_READ_24 0x8u
#define PXK_READ_32 0x400u
#define PXK_READ_48 0x800u
#define PXK_READ_64 0x1000u
#define PXK_WRITE_1 0x10u
#define PXK_WRITE_4 0x20u
#define PXK_WRITE_8 0x40u
#define PXK_WRITE_24 0x80u
#define PXK_WRITE_32 0x8000u
#define PXK_WRITE_48 0x10000u
#define PXK_WRITE_64 0x20000u

/* Limits on what a file may ask for, so a hostile header cannot make a
 * huge allocation: each dimension, and the pixel data size, which must fit
 * a signed 32-bit integer as the callers compute it. */
#define PXK_MAX_DIMENSION 65535
#define PXK_MAX_DATA_SIZE 0x7FFFFFFF

typedef struct ImageHeader {
    int width;
    int height;
    int bpp;
    /* Owned by the library; callers zero the whole record before use. */
    unsigned char codec_private[2000];
} ImageHeader;

typedef struct FileTypeInfo {
    const char *shortname;  /* e.g. "PNG"; owned by the library */
    const char *longname;   /* e.g. "Portable Network Graphics" */
    const char *extensions; /* e.g. "png" or "jpg jpeg jpe"; blank-separated */
    unsigned int flags;     /* PXK_READ_* | PXK_WRITE_* */
} FileTypeInfo;

typedef struct PaletteEntry {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
} PaletteEntry;

typedef struct Palette {
    PaletteEntry entries[256];
} Palette;

/* Bytes of one pixel row: ((width * bpp + 31) / 32) * 4. */
#define pxk_row_stride(width, bpp) ((((width) * (bpp) + 31) / 32) * 4)

/* Bracket every use; both answer PXK_OK. Pxk_deinit closes any handle
 * still open. */
PXK_API int Pxk_init(void);
PXK_API int Pxk_deinit(void);

/* Version multiplied by 100 (140 means 1.40). */
PXK_API int Pxk_version(void);

/* Short text (under 54 characters) for an error code; never NULL. */
PXK_API const char *Pxk_err(int code);

/* Number of file types, indexed from 0. */
PXK_API int Pxk_query_n_filetypes(int *count);
PXK_API int Pxk_query_filetype(int index, FileTypeInfo *info);

/* Type index from the file name's extension alone; the file need not
 * exist. PXK_ERR_NO_TYPE when no type lists the extension. */
PXK_API int Pxk_guess_filetype(const char *filename, int *type);

/* Open a file for reading (mode PXK_MODE_READ): its bytes are read into
 * memory once, at the first call that needs them, and every later call on
 * the handle works on that copy. Or name a file to write (mode
 * PXK_MODE_CREATE): nothing is created until Pxk_write, which writes a
 * temporary file beside it and renames it over the file only when
 * complete, so a failed write leaves an existing file as it was. Answer a
 * handle, or -1 on failure. */
PXK_API int Pxk_io_open(const char *filename, int mode);
PXK_API int Pxk_io_create(const char *filename, int mode);
PXK_API void Pxk_io_close(int handle);

/* Read the header of the image chosen by the options (index=N, default 0;
 * orient=auto to have the file's orientation applied; colour=srgb to have
 * the pixels converted from the file's colour profile to sRGB; bpp=24 or
 * bpp=32 to have any picture handed out at that depth, alpha composed over
 * background=RRGGBB, default FFFFFF, for 24) of an open file. The header
 * reports the layout the data call gives. Must come before
 * Pxk_read_palette and Pxk_read_data on the same handle. */
PXK_API int Pxk_read_header(const char *filename, int handle, int type, ImageHeader *header,
                            const char *options);
/* Fill the palette: 2^bpp entries for bpp <= 8 (grey ramp for grey
 * images), nothing for deeper images. */
PXK_API int Pxk_read_palette(int handle, int type, const ImageHeader *header, Palette *palette);
/* Fill a caller-allocated buffer of pxk_row_stride(width, bpp) * height
 * bytes with all rows. A failed header or data call on a file's contents
 * makes the palette, data and count calls on that handle answer the same
 * code until the next Pxk_read_header. */
PXK_API int Pxk_read_data(int handle, int type, const ImageHeader *header, void *data);

/* Write a whole file of the given type to a handle of Pxk_io_create.
 * Options: quality=N (JPEG, WebP, HEIF, AVIF, JPEG XL), lossless=yes,
 * compression=... (TIFF), level=N (PNG), see docs/pxk.md. */
PXK_API int Pxk_write(const char *filename, int handle, int type, const ImageHeader *header,
                      const Palette *palette, const void *data, const char *options);

/* Number of images (TIFF pages, GIF and WebP frames, HEIF images; 1 for
 * single-image types) of
 * an open file. Exported for look-up by name at run time. */
PXK_API int pxk_read_imgcount(const char *filename, int handle, int type, int *count);
typedef int (*pxk_read_imgcount_fn)(const char *filename, int handle, int type, int *count);

#ifdef __cplusplus
}
#endif

#endif
