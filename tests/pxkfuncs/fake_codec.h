// A codec library under the tests' control, linked into a test binary in
// place of pxk: its entry points take precedence over the shared library's,
// so the handlers meet every answer a codec may give (version numbers,
// failing calls, long messages, a thousand file types) without a real file
// type having to misbehave.
#pragma once

#include <pxk.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fake_codec {

struct Type {
    std::string shortname;
    std::string longname;
    std::string extensions;
    unsigned flags;
};

struct State {
    int version = 140;
    int n_types_rc = 0;
    std::vector<Type> types;
    int query_fail_index = -1; // Pxk_query_filetype fails for this index
    std::string message = "fake codec message";
    int guess_rc = 0; // non-zero: Pxk_guess_filetype fails with it
    int header_rc = 0;
    ImageHeader header{};
    int palette_rc = 0;
    Palette palette{};
    int data_rc = 0;
    std::vector<std::uint8_t> data; // what Pxk_read_data copies out
    int write_rc = 0;               // non-zero: Pxk_write writes a little, then fails

    // What the handlers did.
    int inits = 0;
    int deinits = 0;
    int open_handles = 0;
    int writes = 0;
    std::string last_options;
    ImageHeader written_header{};
    Palette written_palette{};
    std::vector<std::uint8_t> written_data;
};

State &state();

// A fresh state with three types:
//   0 BMP  "bmp"            reads/writes 1, 4, 8, 24
//   1 JPEG "jpg jpeg,jpe"   reads/writes 8, 24
//   2 TIFF "tif, tiff"      reads/writes everything
void reset();

} // namespace fake_codec
