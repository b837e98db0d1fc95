// PXK_Reflect, PXK_Rotate and PXK_PaletteDataTo24bpp: the REXX side of the
// workers in transform.cpp.
//
// Each handler decides everything it can from its arguments first (the
// mode, the angle), then reads the header stem, refuses a header the
// workers cannot serve, and only then fetches the pixel data, so a refused
// call costs no copy of a large image. The caller's variables are written
// only once the new pixels are complete: a failure on the way leaves
// header and data as they were.
#include "codec_support.h"
#include "handlers.h"
#include "image_vars.h"
#include "rexx_vars.h"
#include "transform.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace pxkfuncs {

namespace {

constexpr std::string_view kOutOfMemory = "ERROR: Out of memory";
constexpr std::string_view kDepthNotSupported = "ERROR: Colour depth is not supported";
constexpr std::string_view kInvalidSize = "ERROR: Invalid image size";

enum class ReflectMode { horizontal, vertical, transpose };

// Case-sensitive prefixes, tested in this order, so "horizontally" is a
// horizontal mirror and "verticaltranspose" only a vertical one.
std::optional<ReflectMode> reflect_mode(std::string_view mode) {
    if (mode.starts_with("horizontal")) {
        return ReflectMode::horizontal;
    }
    if (mode.starts_with("vertical")) {
        return ReflectMode::vertical;
    }
    if (mode.starts_with("transpose")) {
        return ReflectMode::transpose;
    }
    return std::nullopt;
}

// Why a worker that allocates its output failed: the output does not fit
// a signed 32-bit size, or the memory is not there.
std::string_view allocation_failure(std::int64_t width, std::int64_t height, std::int64_t bpp) {
    return exact_data_size(width, height, bpp) > std::numeric_limits<std::int32_t>::max() ? kImageTooLarge
                                                                                          : kOutOfMemory;
}

// The header of a transform call and its pixel data, fetched only after
// the header has been found fit for the transforms.
struct Image {
    ImageHeader header{};
    PxkBuffer data;
    std::int32_t size = 0;
};

// header_from_stem, then the checks the workers need, then the data.
// `depth_ok` says which depths the calling function serves.
Step fetch_image(Call &call, std::string_view header_stem, std::string_view data_variable,
                 bool (*depth_ok)(int), Image &image) {
    if (Step s = header_from_stem(call, header_stem, image.header); s != Step::done) {
        return s;
    }
    if (!depth_ok(image.header.bpp)) {
        return call.fail(kDepthNotSupported);
    }
    // Two negative dimensions would still multiply to a positive data size;
    // no worker can lay out such rows, so they are refused here.
    if (image.header.width <= 0 || image.header.height <= 0) {
        return call.fail(kInvalidSize);
    }
    return data_from_variable(call, data_variable, image.header, image.data, image.size);
}

// Header, then data, into the caller's variables; the result "0" when both
// are set.
Step store_image(Call &call, std::string_view header_stem, const std::string &data_variable,
                 const Image &image) {
    if (Step s = header_to_stem(call, image.header, header_stem); s != Step::done) {
        return s;
    }
    if (!set_rexx_variable(data_variable, image.data.get(), static_cast<std::size_t>(image.size))) {
        return call.fail("ERROR: Cannot set REXX variable");
    }
    call.set_result("0");
    return Step::done;
}

bool palette_depth(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24;
}

APIRET reflect(Call &call) {
    const std::optional<ReflectMode> mode = reflect_mode(call.arg(1));
    if (!mode) {
        call.set_result("ERROR: Invalid algorithm");
        return kDone;
    }
    const std::string header_stem = call.arg(2);
    const std::string data_variable = call.arg(3);
    Image image;
    if (Step s = fetch_image(call, header_stem, data_variable, transform_depth_supported, image);
        s != Step::done) {
        return finish(s);
    }
    switch (*mode) {
    case ReflectMode::horizontal:
        if (!mirror_rows(image.header, image.data.get())) {
            call.set_result(kOutOfMemory);
            return kDone;
        }
        break;
    case ReflectMode::vertical:
        if (!flip_rows(image.header, image.data.get())) {
            call.set_result(kOutOfMemory);
            return kDone;
        }
        break;
    case ReflectMode::transpose: {
        const ImageHeader &h = image.header;
        const std::string_view failure = allocation_failure(h.height, h.width, h.bpp);
        if (!transpose_data(image.header, image.data, image.size)) {
            call.set_result(failure);
            return kDone;
        }
        break;
    }
    }
    return finish(store_image(call, header_stem, data_variable, image));
}

APIRET rotate(Call &call) {
    const std::optional<int> angle = parse_number(call.arg(1));
    if (!angle) {
        return kIncorrectCall;
    }
    // Whole turns change nothing, so they need no variables at all.
    const int turn = normalise_angle(*angle);
    if (turn == 0) {
        call.set_result("0");
        return kDone;
    }
    if (turn != 90 && turn != 180 && turn != 270) {
        call.set_result("ERROR: Unsupported angle (must be multiple of 90)");
        return kDone;
    }
    const std::string header_stem = call.arg(2);
    const std::string data_variable = call.arg(3);
    Image image;
    if (Step s = fetch_image(call, header_stem, data_variable, transform_depth_supported, image);
        s != Step::done) {
        return finish(s);
    }
    const ImageHeader &h = image.header;
    const std::string_view failure =
        turn == 180 ? kOutOfMemory : allocation_failure(h.height, h.width, h.bpp);
    if (!rotate_image(image.header, image.data, image.size, turn)) {
        call.set_result(failure);
        return kDone;
    }
    return finish(store_image(call, header_stem, data_variable, image));
}

APIRET palette_data_to_24bpp(Call &call) {
    const std::string header_stem = call.arg(1);
    const std::string palette_stem = call.arg(2);
    const std::string data_variable = call.arg(3);
    Image image;
    if (Step s = header_from_stem(call, header_stem, image.header); s != Step::done) {
        return finish(s);
    }
    if (!palette_depth(image.header.bpp)) {
        call.set_result(kDepthNotSupported);
        return kDone;
    }
    // Read for 24 bpp data too: a broken palette stem is the caller's fault
    // whatever the depth.
    Palette palette{};
    if (Step s = palette_from_stem(call, palette_stem, palette); s != Step::done) {
        return finish(s);
    }
    if (image.header.width <= 0 || image.header.height <= 0) {
        call.set_result(kInvalidSize);
        return kDone;
    }
    if (Step s = data_from_variable(call, data_variable, image.header, image.data, image.size);
        s != Step::done) {
        return finish(s);
    }
    const std::string_view failure = allocation_failure(image.header.width, image.header.height, 24);
    if (!expand_palette_data(image.header, palette, image.data, image.size)) {
        call.set_result(failure);
        return kDone;
    }
    return finish(store_image(call, header_stem, data_variable, image));
}

} // namespace

} // namespace pxkfuncs

PXKFUNCS_DEFINE_HANDLER(PXK_REFLECT, "ERROR", 3, 3, pxkfuncs::reflect)
PXKFUNCS_DEFINE_HANDLER(PXK_ROTATE, "ERROR", 3, 3, pxkfuncs::rotate)
PXKFUNCS_DEFINE_HANDLER(PXK_PALETTEDATATO24BPP, "ERROR", 3, 3, pxkfuncs::palette_data_to_24bpp)
