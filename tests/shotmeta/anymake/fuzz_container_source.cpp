// Fuzz target for the "--anymake" source readers: the input is a whole
// source file (container or TIFF-based raw); it is recognised, its EXIF
// data found and read, reduced and completed as the program does, and the
// EXIF block written to a scratch file.
//
// As in the TIFF fuzz target, fatal() and fatal_sys() are replaced by
// versions that throw, so that a detected error is an ordinary outcome and
// only a crash or a sanitizer report is a finding.
#include "cli.h"
#include "exif_block.h"
#include "exif_extract.h"
#include "fatal.h"
#include "guarded_io.h"
#include "jpeg_segments.h"
#include "source_kinds.h"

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
    opt_any_make = 1;
    // The last byte chooses "--nomakernote", so both writing paths run.
    opt_no_makernote = (data[size - 1] & 1) != 0 ? 1 : 0;
    try {
        const std::uint32_t start = read_u16(BYTE_ORDER_MM);
        if (start != 0xFFD8) {
            read_any_source("fuzz input", start);
            static const unsigned char segment_start[12] = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0,
                                                            'E',  'x',  'i',  'f',  0, 0};
            write_exact(segment_start, sizeof segment_start);
            tiff_base = tell_output();
            write_u16(BYTE_ORDER_MM, byte_order);
            write_u16(byte_order, 42);
            write_exif_block();
        }
    } catch (const detected_error &) {
    }
    clear_input_window();
    // A compressed EXIF box has the program close the file and read the
    // inflated bytes from memory instead.
    if (in_file == input) {
        std::fclose(input);
    } else if (in_file != nullptr) {
        std::fclose(in_file);
    }
    in_file = nullptr;
    clear_tiff_source();
    return 0;
}
