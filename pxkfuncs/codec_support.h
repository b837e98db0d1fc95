// What the handlers share about the codec library pxk: the session that
// brackets each use, error texts, file type lookup by extension and the
// pixel data size.
//
// A handler that calls the codec opens a CodecSession after its argument
// checks (Pxk_init) and lets it close on every path (Pxk_deinit). A failed
// codec call becomes the result codec_error_text(code); an extension
// argument is turned into a type index with find_filetype_by_extension
// (-1: "ERROR: Invalid file type"). Sizes of pixel buffers come from
// image_data_size, which refuses sizes beyond signed 32 bits rather than
// compute a wrong one.
#pragma once

#include "codec_api.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pxkfuncs {

class CodecSession {
  public:
    CodecSession() { Pxk_init(); }
    ~CodecSession() { Pxk_deinit(); }
    CodecSession(const CodecSession &) = delete;
    CodecSession &operator=(const CodecSession &) = delete;
};

// An open codec file handle, closed when it goes out of scope.
class CodecFile {
  public:
    explicit CodecFile(int handle) : handle_(handle) {}
    ~CodecFile() { close(); }
    CodecFile(const CodecFile &) = delete;
    CodecFile &operator=(const CodecFile &) = delete;
    CodecFile(CodecFile &&other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    CodecFile &operator=(CodecFile &&other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    bool is_open() const { return handle_ != -1; }
    int handle() const { return handle_; }
    void close() {
        if (handle_ != -1) {
            Pxk_io_close(handle_);
            handle_ = -1;
        }
    }

  private:
    int handle_;
};

// "ERROR: " and at most the first 53 characters of Pxk_err(code): at most
// 60 characters, so it fits any result buffer the interpreter gives.
std::string codec_error_text(int code);

// The lowest codec file type index whose extension list holds `extension`
// (common::extension_list_contains: blank, tab or comma separated words,
// ASCII case ignored), or -1. The codec must be initialised by the caller.
int find_filetype_by_extension(std::string_view extension);

// The read and write bits of a depth are common::read_bit and
// common::write_bit (common/filetype_rules.h), as the codec reads them.

// The row stride (common/row_stride.h) times height, computed exactly (so
// negative for negative dimensions, and never wrapped).
std::int64_t exact_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp);

// The same as the signed 32-bit sizes that buffers are made with: empty
// when negative or beyond signed 32 bits.
std::optional<std::int32_t> row_stride(std::int64_t width, std::int64_t bpp);
std::optional<std::int32_t> image_data_size(std::int64_t width, std::int64_t height, std::int64_t bpp);
inline std::optional<std::int32_t> image_data_size(const ImageHeader &header) {
    return image_data_size(header.width, header.height, header.bpp);
}

class Call;

// The opening sequence of the file readers and PXK_FilePages: a type
// argument (when `type_argument` is given) is looked up first, then the
// file is opened, then a missing type is guessed from the name. On failure
// the error result is written and the file answered is not open.
CodecFile open_for_reading(Call &call, const std::string &file_name, const std::string *type_argument,
                           int &type);

// The result for pixel data whose size image_data_size refuses.
inline constexpr std::string_view kImageTooLarge = "ERROR: Image data too large";

} // namespace pxkfuncs
