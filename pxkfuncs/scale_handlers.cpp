// PXK_ScaleAlgorithms, PXK_ScaleIsSupported and PXK_Scale: the REXX side
// of scale_simple (scale.cpp) and the filtered resampler (resample.cpp).
//
// PXK_Scale reads everything it needs (new size, header, palette, pixel
// data, algorithm) before it changes anything, so a refused or failed call
// leaves the caller's image variables as they were; only a failure while
// writing the results back can leave some of them new.
#include "codec_support.h"
#include "handlers.h"
#include "image_vars.h"
#include "resample.h"
#include "rexx_vars.h"
#include "scale.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace pxkfuncs {

namespace {

constexpr std::string_view kCannotSet = "ERROR: Cannot set REXX variable";
constexpr std::string_view kDepthNotSupported = "ERROR: Colour depth is not supported";
constexpr std::string_view kOutOfMemory = "ERROR: Out of memory";
constexpr int kMaxScaleDimension = 10000;

bool palette_depth(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8;
}

// The scalers leave the padding at the end of each row alone; it goes into
// the caller's variable, so it is made zero rather than whatever the
// buffer held.
void clear_row_padding(unsigned char *data, const ImageHeader &header) {
    const std::int64_t used = (static_cast<std::int64_t>(header.width) * header.bpp + 7) / 8;
    const std::int64_t stride = *row_stride(header.width, header.bpp);
    for (std::int64_t y = 0; y < header.height; ++y) {
        std::memset(data + y * stride + used, 0, static_cast<std::size_t>(stride - used));
    }
}

APIRET scale_algorithms(Call &call) {
    const std::string stem = call.arg(1);
    CodecSession session;
    for (int i = 0; i < kScaleAlgorithmCount; ++i) {
        const std::string tail = std::to_string(i + 1) + ".algorithm";
        if (!set_rexx_text(stem_name(stem, tail), scale_algorithm_table[i].name)) {
            call.set_result(kCannotSet);
            return kDone;
        }
    }
    if (!set_rexx_text(stem_name(stem, "0"), format_number(kScaleAlgorithmCount))) {
        call.set_result(kCannotSet);
        return kDone;
    }
    call.set_result("0");
    return kDone;
}

APIRET scale_is_supported(Call &call) {
    const std::string algorithm = call.arg(1);
    const std::optional<int> bpp = parse_number(call.arg(2));
    if (!bpp) {
        return kIncorrectCall;
    }
    if (!scale_depth_supported(*bpp)) {
        return kDone; // result "0"
    }
    // Read whatever the depth and algorithm: a broken palette stem is the
    // caller's fault in any case.
    Palette palette{};
    if (Step s = palette_from_stem(call, call.arg(3), palette); s != Step::done) {
        return finish(s);
    }
    const int row = find_scale_algorithm(algorithm.c_str());
    if (row < 0) {
        return kDone;
    }
    if (row != kSimpleRow && palette_depth(*bpp) && !palette_is_grey(palette, 1 << *bpp)) {
        return kDone;
    }
    call.set_result("1");
    return kDone;
}

APIRET scale(Call &call) {
    const std::string algorithm = call.arg(1);
    const std::string header_stem = call.arg(2);
    const std::string palette_stem = call.arg(3);
    const std::string data_variable = call.arg(4);
    int new_width = 0, new_height = 0;
    if (Step s = size_from_stem(call, call.arg(5), new_width, new_height); s != Step::done) {
        return finish(s);
    }
    if (new_width < 1 || new_width > kMaxScaleDimension || new_height < 1 ||
        new_height > kMaxScaleDimension) {
        call.set_result("ERROR: Variable is out of range");
        return kDone;
    }
    ImageHeader header{};
    if (Step s = header_from_stem(call, header_stem, header); s != Step::done) {
        return finish(s);
    }
    if (!scale_depth_supported(header.bpp)) {
        call.set_result(kDepthNotSupported);
        return kDone;
    }
    Palette palette{};
    if (Step s = palette_from_stem(call, palette_stem, palette); s != Step::done) {
        return finish(s);
    }
    // No scaler can sample a source without pixels; the transforms answer
    // the same for such a header.
    if (header.width <= 0 || header.height <= 0) {
        call.set_result("ERROR: Invalid image size");
        return kDone;
    }
    PxkBuffer source;
    std::int32_t source_size = 0;
    if (Step s = data_from_variable(call, data_variable, header, source, source_size); s != Step::done) {
        return finish(s);
    }
    const int row = find_scale_algorithm(algorithm.c_str());
    if (row < 0) {
        call.set_result("ERROR: Invalid algorithm");
        return kDone;
    }
    const int filter_code = scale_algorithm_table[row].filter_code;
    ImageHeader scaled = header;
    scaled.width = new_width;
    scaled.height = new_height;
    if (row != kSimpleRow && palette_depth(header.bpp)) {
        if (!palette_is_grey(palette, 1 << header.bpp)) {
            call.set_result(kDepthNotSupported);
            return kDone;
        }
        scaled.bpp = 8;
    }
    const std::optional<std::int32_t> output_size = image_data_size(scaled);
    if (!output_size) {
        call.set_result(kImageTooLarge);
        return kDone;
    }
    PxkBuffer output = make_pxk_buffer(*output_size);
    if (!output) {
        call.set_result(kOutOfMemory);
        return kDone;
    }
    int code;
    if (row == kSimpleRow) {
        code = scale_simple(source.get(), header.width, header.height, output.get(), new_width, new_height,
                            header.bpp);
    } else if (palette_depth(header.bpp)) {
        code = resample_grey(source.get(), header.width, header.height, header.bpp, &palette, output.get(),
                             new_width, new_height, &palette, filter_code);
    } else {
        code = resample_colour(source.get(), header.width, header.height, output.get(), new_width, new_height,
                               header.bpp, filter_code);
    }
    source.reset();
    if (code != 0) {
        call.set_result(codec_error_text(code));
        return kDone;
    }
    clear_row_padding(output.get(), scaled);
    if (Step s = header_to_stem(call, scaled, header_stem); s != Step::done) {
        return finish(s);
    }
    const int entries = scaled.bpp <= 8 ? 1 << scaled.bpp : 0;
    if (Step s = palette_to_stem(call, palette, entries, palette_stem); s != Step::done) {
        return finish(s);
    }
    if (!set_rexx_variable(data_variable, output.get(), static_cast<std::size_t>(*output_size))) {
        call.set_result(kCannotSet);
        return kDone;
    }
    call.set_result("0");
    return kDone;
}

} // namespace

} // namespace pxkfuncs

PXKFUNCS_DEFINE_HANDLER(PXK_SCALEALGORITHMS, "ERROR", 1, 1, pxkfuncs::scale_algorithms)
PXKFUNCS_DEFINE_HANDLER(PXK_SCALEISSUPPORTED, "0", 3, 3, pxkfuncs::scale_is_supported)
PXKFUNCS_DEFINE_HANDLER(PXK_SCALE, "ERROR", 5, 5, pxkfuncs::scale)
