// The run of shotmeta from start to end, and the choice of mode.
//
// The mode follows the source's content, not its name: a JPEG start of image
// means a byte-for-byte copy of its EXIF segment, a TIFF header ("MM" or "II"
// and 42) means a NEF/TIFF source whose EXIF directories are rebuilt into a
// fresh block. The source is read completely and closed before the
// destination is opened, so both may name the same file.
#include "cli.h"

#include "exif_extract.h"
#include "fatal.h"
#include "guarded_io.h"
#include "jpeg_segments.h"
#include "makernote_extent.h"
#include "maker_notes.h"
#include "source_kinds.h"
#include "container_input.h"
#include "termination_signals.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace shotmeta {

namespace {

constexpr char OPTIONS_IGNORED_WARNING[] =
    "WARNING: command line options ignored in the JPEG to JPEG copy mode.\n";

void warn(const char *text, std::size_t length) {
    static_cast<void>(std::fwrite(text, 1, length, stderr)); // best effort, like every message
}

constexpr char ISO_NOT_FOUND_WARNING[] = "WARNING: Cannot find the ISO value.\n"
                                         "Consider running SHOTMETA with the --noisofix option.\n";

} // namespace

// NEF/TIFF to JPEG mode, entered with byte_order set from the TIFF header.
void read_tiff_mode(const char *source) {
    read_tiff_source(source);
    finish_tiff_mode();
}

// A dropped MakerNote keeps its data, so the ISO speed can still come from it.
void finish_tiff_mode() {
    if (opt_any_make != 0) {
        adopt_dng_makernote();
    }
    makernote_entry = find_makernote(exif_list);
    prune_ifd0();
    if (opt_no_makernote != 0 && makernote_entry != nullptr) {
        makernote_entry->live = 0;
    }
    if (opt_any_make != 0) {
        settle_makernote();
    }
    if (opt_no_isofix == 0 && fix_iso() != 0) {
        warn(ISO_NOT_FOUND_WARNING, sizeof ISO_NOT_FOUND_WARNING - 1);
    }
    // Last, so that the room it is given counts every entry added above.
    const std::string left_out = carry_makernote();
    warn(left_out.data(), left_out.size());
}

void remove_temp_file() {
    if (temp_name != nullptr) {
        static_cast<void>(std::remove(temp_name));
    } else if (complete_result_name != nullptr) {
        // Rewriting the destination failed after the result was complete:
        // the error above says what happened to the destination, this line
        // where the result is.
        static_cast<void>(std::fprintf(stderr, "The complete result is in '%s'.\n", complete_result_name));
    }
}

void read_source(const char *source) {
    open_input(source);
    const std::uint32_t start = read_u16(BYTE_ORDER_MM);
    if (start == 0xFFD8) {
        find_source_exif(source);
        if (opt_no_isofix != 0 || opt_no_makernote != 0) {
            warn(OPTIONS_IGNORED_WARNING, sizeof OPTIONS_IGNORED_WARNING - 1);
        }
    } else if (opt_any_make == 0) {
        if ((start == BYTE_ORDER_MM || start == BYTE_ORDER_II) && read_u16(start) == 42) {
            byte_order = start;
            read_tiff_mode(source);
        } else {
            fatal("File '%s' is not a NEF, TIFF, or JPEG file", source);
        }
    } else {
        read_any_source(source, start);
    }
    // The destination is read from its start, whatever part of the source
    // was read last.
    clear_input_window();
    close_input();
}

int run(int argc, char **argv) {
    const file_arguments files = parse_options(argc, argv);
    umask(022);
    // Fails only when the table of exit handlers is full, which it cannot be
    // this early in the program.
    static_cast<void>(std::atexit(remove_temp_file));
    catch_termination_signals();
    read_source(files.source);
    write_destination(files.destination);
    return 0;
}

} // namespace shotmeta
