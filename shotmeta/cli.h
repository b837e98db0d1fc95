// Command line and run flow of shotmeta: options, usage and version texts,
// the exit handler, and the choice of mode from the source's first bytes.
#pragma once

namespace shotmeta {

// The part of argv[0] after its last '/' (a backslash is not a separator).
extern const char *program_name;
extern int opt_no_makernote; // "--nomakernote": do not copy the MakerNote
extern int opt_no_isofix;    // "--noisofix": do not add a missing ISO speed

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

// The whole program: options, umask, exit handler, read_source,
// write_destination. Returns the exit status (0).
int run(int argc, char **argv);

} // namespace shotmeta
