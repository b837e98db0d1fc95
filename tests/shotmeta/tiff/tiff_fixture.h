// Test fixture for the TIFF reader and the EXIF block writer: puts a built
// TIFF stream into the input slot, and runs write_exif_block into a real file
// the way write_destination starts it (SOI, APP1 marker, a zero length,
// "Exif\0\0", the byte-order code and 42), returning the file's bytes.
#pragma once

#include "exif_block.h"
#include "exif_extract.h"
#include "guarded_io.h"
#include "jpeg_segments.h"
#include "makernote_extent.h"
#include "tiff_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace smtiff_test {

namespace tb = tiff_builder;

inline tb::bytes slurp(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return tb::bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void spill(const std::filesystem::path &file, const tb::bytes &data) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

class tiff_test : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name = (std::filesystem::temp_directory_path() / "smtiff.XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir_ = name;
        source_ = (dir_ / "source.tif").string();
        output_ = (dir_ / "exif.bin").string();
        shotmeta::clear_tiff_source();
    }
    void TearDown() override {
        if (shotmeta::in_file != nullptr) {
            shotmeta::close_input();
        }
        shotmeta::clear_tiff_source();
        std::filesystem::remove_all(dir_);
    }

    // Opens the stream as the source with the input just past byte order
    // and 42, as the mode decision leaves it.
    void open_source(const tb::bytes &tiff) {
        spill(source_, tiff);
        shotmeta::open_input(source_.c_str());
        shotmeta::byte_order = shotmeta::read_u16(shotmeta::BYTE_ORDER_MM);
        shotmeta::read_u16(shotmeta::byte_order);
    }

    // The whole reading side of the NEF/TIFF mode (the ISO fix aside); the
    // lines it would print for MakerNote data left out go to left_out_.
    void read_source(const tb::bytes &tiff, bool no_makernote = false) {
        open_source(tiff);
        shotmeta::read_tiff_source(source_.c_str());
        shotmeta::makernote_entry = shotmeta::find_makernote(shotmeta::exif_list);
        shotmeta::prune_ifd0();
        if (no_makernote && shotmeta::makernote_entry != nullptr) {
            shotmeta::makernote_entry->live = 0;
        }
        left_out_ = shotmeta::carry_makernote();
        shotmeta::close_input();
    }

    // Runs write_exif_block behind a segment header; the file's bytes.
    tb::bytes write_block() {
        shotmeta::open_output(output_.c_str());
        for (unsigned v : {0xFFD8u, 0xFFE1u, 0u}) {
            shotmeta::write_u16(shotmeta::BYTE_ORDER_MM, v);
        }
        shotmeta::write_exact("Exif\0\0", 6);
        shotmeta::tiff_base = shotmeta::tell_output();
        shotmeta::write_u16(shotmeta::BYTE_ORDER_MM, shotmeta::byte_order);
        shotmeta::write_u16(shotmeta::byte_order, 42);
        shotmeta::write_exif_block();
        shotmeta::close_output();
        return slurp(output_);
    }

    std::filesystem::path dir_;
    std::string source_;
    std::string output_;
    std::string left_out_;
};

inline tb::order order_of(std::uint32_t code) {
    return code == shotmeta::BYTE_ORDER_II ? tb::order::ii : tb::order::mm;
}

} // namespace smtiff_test
