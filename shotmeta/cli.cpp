// The option parser and the usage and version texts.
//
// Options come first: every argument that starts with "--" is an option
// until the first one that does not; from there on everything is a file
// argument, even if it starts with "--" (so a file named "--x" can follow a
// file name). "--help" and "--version" act at once, before later arguments
// are looked at.
#include "cli.h"

#include "fatal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef SHOTMETA_VERSION
#define SHOTMETA_VERSION "unknown"
#endif

namespace shotmeta {

const char *program_name = "shotmeta";
int opt_no_makernote = 0;
int opt_no_isofix = 0;
int opt_any_make = 0;

namespace {

void print_usage() {
    std::printf("Usage:\n"
                "  %s --help\n"
                "  %s --version\n"
                "  %s source.jpg destination.jpg\n"
                "      Copy the EXIF data from the source JPEG file\n"
                "      to the destination JPEG file.\n"
                "  %s [options] source.nef destination.jpg\n"
                "      options:\n"
                "          --nomakernote    do not copy the MakerNote field\n"
                "          --noisofix       do not fix the missing ISO field\n"
                "          --anymake        accept raw files of any camera maker, and\n"
                "                           HEIF, AVIF, PNG, WebP and JPEG XL photos\n"
                "      Copy the EXIF data from the source NEF file\n"
                "      (Nikon RAW file) to the destination JPEG file.\n"
                "      Thumbnails are not copied.\n",
                program_name, program_name, program_name, program_name);
}

void print_version() {
    std::printf("shotmeta %s, by the shotmeta developers.\n"
                "Copies EXIF metadata from Nikon NEF raw files and from JPEG files\n"
                "into JPEG files.\n"
                "This is free software under the MIT License (see the file LICENSE); there is\n"
                "NO warranty, to the extent permitted by law.\n"
                "Home page: https://shotmeta.example.org/\n",
                SHOTMETA_VERSION);
}

const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

} // namespace

file_arguments parse_options(int argc, char **argv) {
    if (argc > 0 && argv[0] != nullptr) {
        program_name = base_name(argv[0]);
    }
    int index = 1;
    for (; index < argc && std::strncmp(argv[index], "--", 2) == 0; ++index) {
        const char *option = argv[index] + 2;
        if (std::strcmp(option, "help") == 0) {
            print_usage();
            std::exit(0);
        } else if (std::strcmp(option, "version") == 0) {
            print_version();
            std::exit(0);
        } else if (std::strcmp(option, "nomakernote") == 0) {
            opt_no_makernote = 1;
        } else if (std::strcmp(option, "noisofix") == 0) {
            opt_no_isofix = 1;
        } else if (std::strcmp(option, "anymake") == 0) {
            opt_any_make = 1;
        } else {
            fatal("Incorrect option '--%s'. Try '%s --help' for more information", option, program_name);
        }
    }
    if (argc - index != 2) {
        fatal("Incorrect usage. Try '%s --help' for more information", program_name);
    }
    return {argv[index], argv[index + 1]};
}

} // namespace shotmeta
