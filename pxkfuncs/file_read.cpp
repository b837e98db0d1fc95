// The three readers, PXK_FileHeader, PXK_FilePalette and PXK_FileData.
// Each opens the file, reads its header (to know the type's layout and the
// data size) and what it is asked for, closes the file and only then sets
// the caller's variables, so a codec failure sets nothing.
#include "codec_support.h"
#include "handlers.h"
#include "image_vars.h"
#include "rexx_vars.h"

#include <limits>
#include <string>

namespace pxkfuncs {

namespace {

// An open file with its header read: what the three readers share. When
// open() answers false the error result is written.
struct OpenedImage {
    CodecFile file{-1};
    int type = -1;
    ImageHeader header{};

    bool open(Call &call) {
        std::string file_name = call.arg(1);
        std::string options = call.arg(2);
        const std::string type_name = call.count() == 4 ? call.arg(4) : std::string();
        file = open_for_reading(call, file_name, call.count() == 4 ? &type_name : nullptr, type);
        if (!file.is_open()) {
            return false;
        }
        if (int rc = Pxk_read_header(file_name.c_str(), file.handle(), type, &header, options.c_str());
            rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            return false;
        }
        return true;
    }
};

APIRET file_header(Call &call) {
    ImageHeader header{};
    {
        CodecSession session;
        OpenedImage image;
        if (!image.open(call)) {
            return kDone;
        }
        header = image.header;
    }
    Step s = header_to_stem(call, header, call.arg(3));
    if (s == Step::done) {
        call.set_result("0");
    }
    return finish(s);
}

APIRET file_palette(Call &call) {
    Palette palette{};
    int bpp = 0;
    {
        CodecSession session;
        OpenedImage image;
        if (!image.open(call)) {
            return kDone;
        }
        if (int rc = Pxk_read_palette(image.file.handle(), image.type, &image.header, &palette);
            rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            return kDone;
        }
        bpp = image.header.bpp;
    }
    // 2^bpp entries up to 8 bits (a depth of 0 gives 1), none deeper.
    int n = bpp >= 0 && bpp <= 8 ? 1 << bpp : 0;
    Step s = palette_to_stem(call, palette, n, call.arg(3));
    if (s == Step::done) {
        call.set_result("0");
    }
    return finish(s);
}

APIRET file_data(Call &call) {
    PxkBuffer data;
    std::int32_t size = 0;
    {
        CodecSession session;
        OpenedImage image;
        if (!image.open(call)) {
            return kDone;
        }
        std::optional<std::int32_t> wanted = image_data_size(image.header);
        if (!wanted) {
            const ImageHeader &h = image.header;
            bool too_large =
                exact_data_size(h.width, h.height, h.bpp) > std::numeric_limits<std::int32_t>::max();
            call.set_result(too_large ? kImageTooLarge : "ERROR: Out of memory");
            return kDone;
        }
        data = make_pxk_buffer(*wanted);
        if (!data) {
            call.set_result("ERROR: Out of memory");
            return kDone;
        }
        if (int rc = Pxk_read_data(image.file.handle(), image.type, &image.header, data.get());
            rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            return kDone;
        }
        size = *wanted;
    }
    bool ok = set_rexx_variable(call.arg(3), data.get(), static_cast<std::size_t>(size));
    data.reset();
    call.set_result(ok ? "0" : "ERROR: Cannot set REXX variable");
    return kDone;
}

} // namespace

} // namespace pxkfuncs

PXKFUNCS_DEFINE_HANDLER(PXK_FILEHEADER, "ERROR", 3, 4, pxkfuncs::file_header)
PXKFUNCS_DEFINE_HANDLER(PXK_FILEPALETTE, "ERROR", 3, 4, pxkfuncs::file_palette)
PXKFUNCS_DEFINE_HANDLER(PXK_FILEDATA, "ERROR", 3, 4, pxkfuncs::file_data)
