// Codec error texts, extension lists and depth bits; see codec_support.h.
#include "codec_support.h"

#include "handler.h"

#include "rexxbind/ascii.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace pxkfuncs {

std::string codec_error_text(int code) {
    const char *message = Pxk_err(code);
    char buffer[64];
    (void)std::snprintf(buffer, sizeof buffer, "ERROR: %.53s", message != nullptr ? message : "");
    return buffer;
}

bool equal_ignore_case(const char *a, const char *b, std::size_t n) {
    auto fold = rexxbind::ascii_lower;
    for (std::size_t i = 0; i < n; ++i) {
        if (fold(a[i]) != fold(b[i])) {
            return false;
        }
    }
    return true;
}

bool extension_list_contains(const char *list, std::string_view extension) {
    if (list == nullptr || extension.empty()) {
        return false;
    }
    // Tokens are compared in place; the codec's text is never changed.
    static constexpr std::string_view delimiters = " \t,";
    std::string_view rest(list);
    while (!rest.empty()) {
        std::size_t start = rest.find_first_not_of(delimiters);
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        std::size_t end = rest.find_first_of(delimiters);
        std::string_view token = rest.substr(0, end);
        if (token.size() == extension.size() &&
            equal_ignore_case(token.data(), extension.data(), token.size())) {
            return true;
        }
        rest.remove_prefix(token.size());
    }
    return false;
}

int find_filetype_by_extension(std::string_view extension) {
    int count = 0;
    if (Pxk_query_n_filetypes(&count) != PXK_OK) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        FileTypeInfo info{};
        if (Pxk_query_filetype(i, &info) != PXK_OK) {
            continue;
        }
        if (extension_list_contains(info.extensions, extension)) {
            return i;
        }
    }
    return -1;
}

namespace {

struct DepthBits {
    int bpp;
    unsigned read;
    unsigned write;
};

constexpr DepthBits kDepthBits[] = {
    {1, PXK_READ_1, PXK_WRITE_1},    {4, PXK_READ_4, PXK_WRITE_4},    {8, PXK_READ_8, PXK_WRITE_8},
    {24, PXK_READ_24, PXK_WRITE_24}, {32, PXK_READ_32, PXK_WRITE_32}, {48, PXK_READ_48, PXK_WRITE_48},
    {64, PXK_READ_64, PXK_WRITE_64},
};

const DepthBits *depth_bits(int bpp) {
    for (const DepthBits &d : kDepthBits) {
        if (d.bpp == bpp) {
            return &d;
        }
    }
    return nullptr;
}

} // namespace

unsigned read_bit(int bpp) {
    const DepthBits *d = depth_bits(bpp);
    return d != nullptr ? d->read : 0;
}

unsigned write_bit(int bpp) {
    const DepthBits *d = depth_bits(bpp);
    return d != nullptr ? d->write : 0;
}

std::int64_t exact_row_stride(std::int64_t width, std::int64_t bpp) {
    // Truncating division as in C, so negative widths give what the 32-bit
    // formula gives.
    return (width * bpp + 31) / 32 * 4;
}

std::int64_t exact_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp) {
    return exact_row_stride(width, bpp) * height;
}

namespace {

// Inputs come from int fields, so the exact products stay far inside 64
// bits; anything else is refused before multiplying.
constexpr std::int64_t kInputLimit = std::int64_t{1} << 31;

bool inputs_in_range(std::int64_t a, std::int64_t b) {
    return a > -kInputLimit && a < kInputLimit && b > -kInputLimit && b < kInputLimit;
}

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
    return as_size(exact_row_stride(width, bpp));
}

std::optional<std::int32_t> image_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp) {
    if (!inputs_in_range(width, bpp) || !inputs_in_range(height, 0)) {
        return std::nullopt;
    }
    std::int64_t stride = exact_row_stride(width, bpp);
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
    if (type == -1) {
        if (int rc = Pxk_guess_filetype(file_name.c_str(), &type); rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            return CodecFile(-1);
        }
    }
    return file;
}

} // namespace pxkfuncs
