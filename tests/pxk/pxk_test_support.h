// Helpers of the pxk tests: decoding and encoding through the public C
// entry points, a canonical RGBA form to compare pictures of any depth,
// synthetic pictures of every depth, and ImageMagick as an independent
// reader and writer.
#pragma once

#include "pxk.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pxk_test {

struct Picture {
    int rc = 0; // the first failing code, 0 when all went well
    ImageHeader header{};
    Palette palette{};
    std::vector<std::uint8_t> data;
    int width() const { return header.width; }
    int height() const { return header.height; }
    int bpp() const { return header.bpp; }
};

// Open, read header, palette and data, close. type -1 guesses from the name.
// Pixel data larger than max_data is not read (rc stays 0), so tests of
// hostile files cannot make the test itself allocate a huge buffer.
Picture decode(const std::string &path, const std::string &options = "", int type = -1,
               std::size_t max_data = SIZE_MAX);
// Create the file and write the picture. Answers the code of Pxk_write.
int encode(const std::string &path, const Picture &pic, const std::string &options = "", int type = -1);

// RGBA, 16 bits a channel, top row first; alpha 65535 for opaque depths.
std::vector<std::uint16_t> canonical(const Picture &pic);
// The largest difference of two canonical pictures in 8-bit units (rounded
// up), or 65536 when the sizes differ.
int max_difference(const std::vector<std::uint16_t> &a, const std::vector<std::uint16_t> &b);

// A picture of the given depth with distinct values in every channel; for
// bpp <= 8 a colourful palette (grey when grey is set).
Picture synthetic(int width, int height, int bpp, bool grey = false);

int type_index(const char *shortname);
// Whether this build has a file type for the name's extension (HEIF, AVIF
// and JPEG XL are optional).
bool has_type_for(const std::string &name);

// Run a shell command; answer its standard output, or fail the test.
std::string run(const std::string &command);
// ImageMagick's decoding of a file as canonical RGBA (frame `frame`).
std::vector<std::uint16_t> magick_rgba(const std::string &path, int frame = 0);
extern const std::string kMagick; // the ImageMagick program and its fixed options

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

  private:
    std::filesystem::path dir_;
};

std::vector<std::uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<std::uint8_t> &bytes);

} // namespace pxk_test
