// The controllable codec of fake_codec.h. Files are real files (opened,
// created, written) so the tests can check what exists on disk.
#include "fake_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace fake_codec {

namespace {
// Maps each open handle to its stream. Pxk_io_open and Pxk_io_create add entries; Pxk_io_close and
// reset() remove them.
std::map<int, std::FILE *> &files() {
    static std::map<int, std::FILE *> open_files;
    return open_files;
}
// Not set back by reset(), so a handle from before a reset never names a file opened after it.
// Starting at 1 keeps handles clear of the -1 that means failure.
int next_handle = 1;
} // namespace

State &state() {
    static State s;
    return s;
}

// Streams are closed before the map is cleared, or they would leak. The fresh State then sets
// open_handles back to 0, in step with the empty map.
void reset() {
    for (auto &entry : files()) {
        std::fclose(entry.second);
    }
    files().clear();
    state() = State{};
    constexpr unsigned all = PXK_READ_1 | PXK_READ_4 | PXK_READ_8 | PXK_READ_24 | PXK_READ_32 | PXK_READ_48 |
                             PXK_READ_64 | PXK_WRITE_1 | PXK_WRITE_4 | PXK_WRITE_8 | PXK_WRITE_24 |
                             PXK_WRITE_32 | PXK_WRITE_48 | PXK_WRITE_64;
    state().types = {
        {"BMP", "Windows bitmap", "bmp",
         PXK_READ_1 | PXK_READ_4 | PXK_READ_8 | PXK_READ_24 | PXK_WRITE_1 | PXK_WRITE_4 | PXK_WRITE_8 |
             PXK_WRITE_24},
        {"JPEG", "JPEG File Interchange Format", "jpg jpeg,jpe",
         PXK_READ_8 | PXK_READ_24 | PXK_WRITE_8 | PXK_WRITE_24},
        {"TIFF", "Tagged Image File Format", "tif, tiff", all},
    };
}

} // namespace fake_codec

using fake_codec::state;

extern "C" {

int Pxk_init(void) {
    ++state().inits;
    return 0;
}
int Pxk_deinit(void) {
    ++state().deinits;
    return 0;
}
int Pxk_version(void) {
    return state().version;
}
const char *Pxk_err(int) {
    return state().message.c_str();
}

int Pxk_query_n_filetypes(int *count) {
    *count = static_cast<int>(state().types.size());
    // The count is filled in even when the call is told to fail.
    return state().n_types_rc;
}

int Pxk_query_filetype(int index, FileTypeInfo *info) {
    if (index < 0 || index >= static_cast<int>(state().types.size())) {
        return PXK_ERR_ARGUMENT;
    }
    // The default of -1 cannot match here, since the range check has already turned negative
    // indexes away.
    if (index == state().query_fail_index) {
        return PXK_ERR_CORRUPT;
    }
    const fake_codec::Type &t = state().types[static_cast<std::size_t>(index)];
    // These pointers lead into State's own strings, so they hold only until a test changes types
    // or calls reset().
    info->shortname = t.shortname.c_str();
    info->longname = t.longname.c_str();
    info->extensions = t.extensions.c_str();
    info->flags = t.flags;
    return 0;
}

int Pxk_guess_filetype(const char *filename, int *type) {
    if (state().guess_rc != 0) {
        return state().guess_rc;
    }
    // Only the text after the last dot counts: "x/none.jpe" gives "jpe". A name without a dot
    // gives an empty extension, which matches no type.
    const char *dot = std::strrchr(filename, '.');
    std::string ext = dot != nullptr ? dot + 1 : "";
    for (std::size_t i = 0; i < state().types.size(); ++i) {
        // A crude guess is enough: the tests use plain names.
        std::string list = " " + state().types[i].extensions + " ";
        // With commas turned to blanks and a blank at both ends, whole words can be searched for:
        // "jpg jpeg,jpe" becomes " jpg jpeg jpe ", where " jpe " does not match inside "jpeg". The
        // comparison is case-sensitive.
        for (char &c : list) {
            if (c == ',') {
                c = ' ';
            }
        }
        if (!ext.empty() && list.find(" " + ext + " ") != std::string::npos) {
            *type = static_cast<int>(i);
            return 0;
        }
    }
    return PXK_ERR_NO_TYPE;
}

int Pxk_io_open(const char *filename, int) {
    std::FILE *f = std::fopen(filename, "rb");
    if (f == nullptr) {
        return -1;
    }
    int h = fake_codec::next_handle++;
    fake_codec::files()[h] = f;
    ++state().open_handles;
    return h;
}

int Pxk_io_create(const char *filename, int) {
    std::FILE *f = std::fopen(filename, "wb");
    if (f == nullptr) {
        return -1;
    }
    int h = fake_codec::next_handle++;
    fake_codec::files()[h] = f;
    ++state().open_handles;
    return h;
}

// An unknown or already closed handle is ignored, so closing twice cannot push open_handles below
// its true value.
void Pxk_io_close(int handle) {
    auto it = fake_codec::files().find(handle);
    if (it != fake_codec::files().end()) {
        std::fclose(it->second);
        fake_codec::files().erase(it);
        --state().open_handles;
    }
}

int Pxk_read_header(const char *, int, int, ImageHeader *header, const char *options) {
    // Null is recorded as "(null)" so that tests can tell it from an empty string. This happens
    // before the forced failure, so the options are known either way.
    state().last_options = options != nullptr ? options : "(null)";
    if (state().header_rc != 0) {
        return state().header_rc;
    }
    *header = state().header;
    return 0;
}

int Pxk_read_palette(int, int, const ImageHeader *, Palette *palette) {
    if (state().palette_rc != 0) {
        return state().palette_rc;
    }
    *palette = state().palette;
    return 0;
}

int Pxk_read_data(int, int, const ImageHeader *header, void *data) {
    if (state().data_rc != 0) {
        return state().data_rc;
    }
    // The caller's buffer must hold stride times height bytes: 5 x 2 pixels at 8 bits have rows of
    // 8 bytes, 16 in all.
    std::size_t size = static_cast<std::size_t>(pxk_row_stride(header->width, header->bpp)) *
                       static_cast<std::size_t>(header->height);
    // Zeroing first gives defined pixels when a test supplies fewer bytes than the image needs, or
    // none.
    std::memset(data, 0, size);
    if (!state().data.empty()) {
        std::memcpy(data, state().data.data(), std::min(size, state().data.size()));
    }
    return 0;
}

int Pxk_write(const char *, int handle, int, const ImageHeader *header, const Palette *palette,
              const void *data, const char *options) {
    ++state().writes;
    state().last_options = options != nullptr ? options : "(null)";
    state().written_header = *header;
    state().written_palette = *palette;
    std::size_t size = static_cast<std::size_t>(pxk_row_stride(header->width, header->bpp)) *
                       static_cast<std::size_t>(header->height);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    state().written_data.assign(bytes, bytes + size);
    // The handle must be one that is still open, since the stream found here is written to at
    // once.
    std::FILE *f = fake_codec::files()[handle];
    // The bytes are written even when write_rc reports a failure, so the handler is left with a
    // partial file that it has to remove.
    std::fwrite("partial", 1, 7, f);
    return state().write_rc;
}

int pxk_read_imgcount(const char *, int, int, int *count) {
    *count = 1;
    return 0;
}

} // extern "C"
