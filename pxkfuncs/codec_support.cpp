// Codec error texts, file type lookup and pixel data sizes; see
// codec_support.h.
#include "codec_support.h"

#include "handler.h"

#include "common/filetype_rules.h"
#include "common/row_stride.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace pxkfuncs {

// Bridges the handlers and the codec by turning its error codes into result texts, finding file
// types and working out buffer sizes. The size functions share one stride formula, and those
// returning an optional check the inputs before it and the 32-bit limit after it. Opening for
// reading builds on the type lookup and the error text, and the caller must hold a codec session
// around it.
std::string codec_error_text(int code) {
    const char *message = Pxk_err(code);
    // The prefix takes 7 characters, the message at most 53 and the terminator 1, so 61 of the 64
    // bytes can be used.
    char buffer[64];
    (void)std::snprintf(buffer, sizeof buffer, "ERROR: %.53s", message != nullptr ? message : "");
    return buffer;
}

int find_filetype_by_extension(std::string_view extension) {
    int count = 0;
    if (Pxk_query_n_filetypes(&count) != PXK_OK) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        FileTypeInfo info{};
        if (Pxk_query_filetype(i, &info) != PXK_OK) {
            // A type that cannot be queried is passed over, so the ones after it can still match.
            continue;
        }
        if (info.extensions != nullptr && common::extension_list_contains(info.extensions, extension)) {
            return i;
        }
    }
    return -1;
}

std::int64_t exact_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp) {
    return common::row_stride(width, bpp) * height;
}

namespace {

// Inputs come from int fields, so the exact products stay far inside 64
// bits; anything else is refused before multiplying.
constexpr std::int64_t kInputLimit = std::int64_t{1} << 31;

// Both bounds are exclusive, so -2147483648 is refused although an int can hold it.
bool inputs_in_range(std::int64_t a, std::int64_t b) {
    return a > -kInputLimit && a < kInputLimit && b > -kInputLimit && b < kInputLimit;
}

// Zero is a valid size; 2147483647 passes and 2147483648 gives empty.
std::optional<std::int32_t> as_size(std::int64_t size) {
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(size);
}

} // namespace

std::optional<std::int32_t> row_stride(std::int64_t width, std::int64_t bpp) {
    if (!inputs_in_range(width, bpp)) {
        return std::nullopt;
    }
    return as_size(common::row_stride(width, bpp));
}

std::optional<std::int32_t> image_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp) {
    if (!inputs_in_range(width, bpp) || !inputs_in_range(height, 0)) {
        return std::nullopt;
    }
    std::int64_t stride = common::row_stride(width, bpp);
    // The signs are checked before multiplying because two negatives would pass as a size: a
    // stride of -4 and a height of -2 give 8.
    if (stride < 0 || height < 0) {
        return std::nullopt;
    }
    return as_size(stride * height);
}

CodecFile open_for_reading(Call &call, const std::string &file_name, const std::string *type_argument,
                           int &type) {
    type = -1;
    if (type_argument != nullptr) {
        type = find_filetype_by_extension(*type_argument);
        if (type == -1) {
            call.set_result("ERROR: Invalid file type");
            return CodecFile(-1);
        }
    }
    CodecFile file(Pxk_io_open(file_name.c_str(), PXK_MODE_READ));
    if (!file.is_open()) {
        call.set_result("ERROR: Cannot open file");
        return file;
    }
    // Still -1 only when no type argument was given, since a failed lookup has already returned.
    if (type == -1) {
        if (int rc = Pxk_guess_filetype(file_name.c_str(), &type); rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            // The local file object closes the open handle on this return, so the caller gets only
            // the error.
            return CodecFile(-1);
        }
    }
    return file;
}

} // namespace pxkfuncs
