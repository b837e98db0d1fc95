// shotmeta: copies the EXIF metadata of a photo (a Nikon NEF or a JPEG) into
// an existing JPEG file. Every error ends the program with status 2.
#include "cli.h"

int main(int argc, char **argv) {
    return shotmeta::run(argc, argv);
}
