// Command line and run flow of shotmeta: options, usage and version texts,
// the exit handler, and the choice of mode from the source's first bytes.
#pragma once

namespace shotmeta {

// The part of argv[0] after its last '/' (a backslash is not a separator).
extern const char *program_name;
extern int opt_no_makernote; // "--nomakernote": do not copy the MakerNote
extern int opt_no_isofix;    // "--noisofix": do not add a missing ISO speed
// "--anymake": accept TIFF-based raw files of every maker and the photo
// and raw containers of source_kinds.h. Without it the program refuses
// them as it always has.
extern int opt_any_make;

// The two file arguments left after the options.
struct file_arguments {
    const char *source;
    const char *destination;
};

// Handles --help and --version (exit 0) and ends the program on a bad option
// or a wrong number of file arguments.
file_arguments parse_options(int argc, char **argv);

// atexit handler: removes an unfinished temporary file (temp_name), or,
// when rewriting the destination failed, names the complete one
// (complete_result_name) on standard error.
void remove_temp_file();

// Opens the source, decides the mode from its first bytes, reads what the
// mode needs and closes it again, so that source and destination may be the
// same file.
void read_source(const char *source);

// The NEF/TIFF mode from the TIFF header on, the input just past its magic:
// reads the directories, then finish_tiff_mode.
void read_tiff_mode(const char *source);

// With the four lists read: the MakerNote lookup, the IFD0 reduction, the
// "--nomakernote" step, the fate of another maker's MakerNote under
// "--anymake" and the ISO fix.
void finish_tiff_mode();

// The whole program: options, umask, exit handler, read_source,
// write_destination. Returns the exit status (0).
int run(int argc, char **argv);

} // namespace shotmeta
