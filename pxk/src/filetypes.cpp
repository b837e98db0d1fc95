// The table of file types: names, extensions and the depths each reads and
// writes. The flags state what the codec modules really do; the tests walk
// this table and round-trip every depth a type claims to write.
#include "private.h"

namespace pxk {
namespace {

// The palette masks stand for all of 1, 4 and 8 bpp, so they suit only types that handle each of
// these. PNM and PAM have no 4 bpp and TGA neither 1 nor 4, hence their depths are spelled out.
constexpr unsigned kReadPalette = PXK_READ_1 | PXK_READ_4 | PXK_READ_8;
constexpr unsigned kWritePalette = PXK_WRITE_1 | PXK_WRITE_4 | PXK_WRITE_8;
constexpr unsigned kReadAll = kReadPalette | PXK_READ_24 | PXK_READ_32 | PXK_READ_48 | PXK_READ_64;
constexpr unsigned kWriteAll = kWritePalette | PXK_WRITE_24 | PXK_WRITE_32 | PXK_WRITE_48 | PXK_WRITE_64;

// Each entry joins the public description (name, long name, extensions separated by spaces, depth
// flags) to the codec that does the work. Reading and writing have separate flags, so a depth
// added to a codec in one direction must be added here for that direction alone. The HEIF and AVIF
// entries come and go together with their build option and JXL with its own, so neither the length
// of the table nor the position of JXL is fixed.
const FileType kTypes[] = {
    {{"BMP", "Windows or OS/2 Bitmap", "bmp dib",
      kReadPalette | PXK_READ_24 | PXK_READ_32 | kWritePalette | PXK_WRITE_24 | PXK_WRITE_32},
     &bmp_codec},
    {{"PNG", "Portable Network Graphics", "png", kReadAll | kWriteAll}, &png_oriented_codec},
    {{"JPEG", "JPEG File Interchange Format", "jpg jpeg jpe jfif",
      PXK_READ_8 | PXK_READ_24 | PXK_WRITE_8 | PXK_WRITE_24},
     &jpeg_oriented_codec},
    {{"TIFF", "Tagged Image File Format", "tif tiff", kReadAll | kWriteAll}, &tiff_oriented_codec},
    {{"GIF", "Graphics Interchange Format", "gif", kReadPalette | kWritePalette}, &gif_codec},
    {{"PNM", "Portable Anymap (PBM, PGM, PPM)", "pnm pbm pgm ppm",
      PXK_READ_1 | PXK_READ_8 | PXK_READ_24 | PXK_READ_48 | PXK_WRITE_1 | PXK_WRITE_8 | PXK_WRITE_24 |
          PXK_WRITE_48},
     &pnm_codec},
    {{"WEBP", "WebP", "webp", PXK_READ_24 | PXK_READ_32 | PXK_WRITE_24 | PXK_WRITE_32}, &webp_codec},
    {{"PAM", "Portable Arbitrary Map (netpbm P7)", "pam",
      PXK_READ_1 | PXK_READ_8 | PXK_READ_24 | PXK_READ_32 | PXK_READ_48 | PXK_READ_64 | PXK_WRITE_1 |
          PXK_WRITE_8 | PXK_WRITE_24 | PXK_WRITE_32 | PXK_WRITE_48 | PXK_WRITE_64},
     &pam_codec},
    {{"TGA", "Truevision TGA (Targa)", "tga icb vda vst",
      PXK_READ_8 | PXK_READ_24 | PXK_READ_32 | PXK_WRITE_8 | PXK_WRITE_24 | PXK_WRITE_32},
     &tga_codec},
#ifdef PXK_HAVE_HEIF
    {{"HEIF", "High Efficiency Image File (HEIC)", "heic heif",
      PXK_READ_24 | PXK_READ_32 | PXK_READ_48 | PXK_READ_64 | PXK_WRITE_24 | PXK_WRITE_32 | PXK_WRITE_48 |
          PXK_WRITE_64},
     &heif_codec},
    {{"AVIF", "AV1 Image File Format", "avif",
      PXK_READ_24 | PXK_READ_32 | PXK_READ_48 | PXK_READ_64 | PXK_WRITE_24 | PXK_WRITE_32 | PXK_WRITE_48 |
          PXK_WRITE_64},
     &avif_codec},
#endif
#ifdef PXK_HAVE_JXL
    {{"JXL", "JPEG XL", "jxl",
      PXK_READ_8 | PXK_READ_24 | PXK_READ_32 | PXK_READ_48 | PXK_READ_64 | PXK_WRITE_8 | PXK_WRITE_24 |
          PXK_WRITE_32 | PXK_WRITE_48 | PXK_WRITE_64},
     &jxl_codec},
#endif
};

} // namespace

// The span takes its length from the array, so optional entries are counted without further
// change. It refers to static storage and stays valid while the program runs.
std::span<const FileType> filetypes() {
    return kTypes;
}

} // namespace pxk
