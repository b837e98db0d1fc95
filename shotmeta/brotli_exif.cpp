// Brotli-compressed EXIF data (a JPEG XL "brob" box), inflated in memory.
//
// Both sizes are bounded before any memory is taken: the compressed bytes
// by the file, the output by MAX_INFLATED, far above any EXIF block (a JPEG
// segment holds 64 KB) and far below what a decompression bomb would ask.
#include "container_readers.h"

#include <brotli/decode.h>

#include <memory>

namespace shotmeta {

namespace {

constexpr std::size_t MAX_INFLATED = 16U << 20;
constexpr std::size_t OUTPUT_STEP = 64U << 10;

struct decoder_deleter {
    void operator()(BrotliDecoderState *state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

} // namespace

std::optional<std::vector<unsigned char>> inflate_brotli(const container_input &in,
                                                         const tiff_window &window) {
    if (!in.holds(window.offset, window.length) || window.length > MAX_INFLATED) {
        return std::nullopt;
    }
    std::vector<unsigned char> packed(static_cast<std::size_t>(window.length));
    if (!in.read(window.offset, packed.data(), packed.size())) {
        return std::nullopt;
    }
    const std::unique_ptr<BrotliDecoderState, decoder_deleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::nullopt;
    }
    std::vector<unsigned char> out;
    const std::uint8_t *next_in = packed.data();
    std::size_t available_in = packed.size();
    for (;;) {
        const std::size_t used = out.size();
        if (used >= MAX_INFLATED) {
            return std::nullopt;
        }
        out.resize(std::min(used + OUTPUT_STEP, MAX_INFLATED));
        std::uint8_t *next_out = out.data() + used;
        std::size_t available_out = out.size() - used;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                                         &available_out, &next_out, nullptr);
        out.resize(out.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            return out;
        }
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            return std::nullopt; // broken, or cut before its end
        }
    }
}

} // namespace shotmeta
