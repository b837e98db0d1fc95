// Fuzz target for the NEF/TIFF reading paths: the input is taken as a
// source file from its TIFF header on; the directories are read, reduced
// and completed as the program does, and the EXIF block is written to a
// scratch file, which runs the MakerNote's extent walk and relocation over
// the input's bytes.
//
// The program ends on every error it detects. Here fatal() and fatal_sys()
// are replaced at link time (this file defines them, so the linker never
// takes fatal.o out of shotmeta_core) by versions that throw, and the
// harness catches the throw: a detected error is an ordinary outcome, only a
// crash or a sanitizer report is a finding. The program itself keeps the
// real ones.
#include "exif_block.h"
#include "exif_extract.h"
#include "fatal.h"
#include "guarded_io.h"
#include "jpeg_segments.h"
#include "makernote_extent.h"

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace shotmeta {

namespace {
struct detected_error {};
} // namespace

void fatal(const char *, ...) {
    throw detected_error{};
}
void fatal_sys(const char *, ...) {
    throw detected_error{};
}

namespace {

void run_tiff_mode(bool drop_makernote) {
    byte_order = read_u16(BYTE_ORDER_MM);
    if ((byte_order != BYTE_ORDER_MM && byte_order != BYTE_ORDER_II) || read_u16(byte_order) != 42) {
        return;
    }
    read_tiff_source("fuzz input");
    makernote_entry = find_makernote(exif_list);
    prune_ifd0();
    if (drop_makernote && makernote_entry != nullptr) {
        makernote_entry->live = 0;
    }
    static_cast<void>(fix_iso());
    static_cast<void>(carry_makernote());

    // The block behind the 12 bytes of SOI, APP1 marker and length and
    // "Exif\0\0", as write_destination starts it.
    static const unsigned char segment_start[12] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    write_exact(segment_start, sizeof segment_start);
    tiff_base = tell_output();
    write_u16(BYTE_ORDER_MM, byte_order);
    write_u16(byte_order, 42);
    write_exif_block();
}

} // namespace
} // namespace shotmeta

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace shotmeta;
    static std::FILE *scratch = std::tmpfile();
    if (size == 0 || scratch == nullptr) {
        return 0;
    }
    std::vector<std::uint8_t> copy(data, data + size);
    std::FILE *input = fmemopen(copy.data(), copy.size(), "rb");
    if (input == nullptr) {
        return 0;
    }
    std::rewind(scratch);
    static_cast<void>(ftruncate(fileno(scratch), 0));
    in_file = input;
    in_name = "fuzz input";
    out_file = scratch;
    out_name = "scratch";
    try {
        // The last byte chooses "--nomakernote", so both writing paths run.
        run_tiff_mode((data[size - 1] & 1) != 0);
    } catch (const detected_error &) {
    }
    std::fclose(input);
    in_file = nullptr;
    clear_tiff_source();
    return 0;
}
