// Transfer functions between the caller's variables and ImageHeader,
// Palette and pixel buffers; see image_vars.h for the representation.
#include "image_vars.h"

#include "codec_support.h"
#include "rexx_vars.h"

#include <limits>
#include <optional>
#include <string>

namespace pxkfuncs {

namespace {

// Carries headers, palettes and pixel data between REXX variables and the codec's records, numbers
// as decimal text and pixels as raw bytes. Header and palette readers answer a bad variable with
// an incorrect call and no text, while the writers and the pixel reader put an error text into the
// call. The header has to be read before the pixels, because its three values decide the buffer
// size.
constexpr std::string_view kCannotSet = "ERROR: Cannot set REXX variable";
constexpr std::string_view kOutOfMemory = "ERROR: Out of memory";

// Builds the tail first and lets stem_name join it to the stem: index 3 and component red give the
// tail 3.red.
std::string entry_name(std::string_view stem, int index, std::string_view component) {
    std::string tail = format_number(index);
    tail += '.';
    tail += component;
    return stem_name(stem, tail);
}

} // namespace

Step header_to_stem(Call &call, const ImageHeader &header, std::string_view stem) {
    // The chain stops at the first variable that cannot be set, so stem.0 is written only after
    // the other three succeeded.
    bool ok = set_rexx_text(stem_name(stem, "width"), format_number(header.width)) &&
              set_rexx_text(stem_name(stem, "height"), format_number(header.height)) &&
              set_rexx_text(stem_name(stem, "bpp"), format_number(header.bpp)) &&
              set_rexx_text(stem_name(stem, "0"), "3");
    return ok ? Step::done : call.fail(kCannotSet);
}

Step header_from_stem(Call &, std::string_view stem, ImageHeader &header) {
    std::optional<int> width = fetch_rexx_number(stem_name(stem, "width"));
    if (!width) {
        return Step::incorrect_call;
    }
    std::optional<int> height = fetch_rexx_number(stem_name(stem, "height"));
    if (!height) {
        return Step::incorrect_call;
    }
    std::optional<int> bpp = fetch_rexx_number(stem_name(stem, "bpp"));
    if (!bpp) {
        return Step::incorrect_call;
    }
    // Assigned only once all three values are read, so an incorrect call leaves the header as it
    // was.
    header.width = *width;
    header.height = *height;
    header.bpp = *bpp;
    return Step::done;
}

Step size_from_stem(Call &, std::string_view stem, int &width, int &height) {
    std::optional<int> w = fetch_rexx_number(stem_name(stem, "width"));
    if (!w) {
        return Step::incorrect_call;
    }
    std::optional<int> h = fetch_rexx_number(stem_name(stem, "height"));
    if (!h) {
        return Step::incorrect_call;
    }
    // As with the header, neither output changes unless both numbers were read.
    width = *w;
    height = *h;
    return Step::done;
}

Step palette_to_stem(Call &call, const Palette &palette, int n, std::string_view stem) {
    // Keeps the index i - 1 below within 0..255. A count of 0 is accepted and writes stem.0 alone.
    if (n < 0 || n > 256) {
        return call.fail("ERROR: Colour depth is not supported");
    }
    for (int i = 1; i <= n; ++i) {
        const PaletteEntry &e = palette.entries[i - 1];
        bool ok = set_rexx_text(entry_name(stem, i, "red"), format_number(e.red)) &&
                  set_rexx_text(entry_name(stem, i, "green"), format_number(e.green)) &&
                  set_rexx_text(entry_name(stem, i, "blue"), format_number(e.blue));
        if (!ok) {
            return call.fail(kCannotSet);
        }
    }
    // The count goes last, so a failure among the entries leaves stem.0 untouched by this call.
    if (!set_rexx_text(stem_name(stem, "0"), format_number(n))) {
        return call.fail(kCannotSet);
    }
    return Step::done;
}

Step palette_from_stem(Call &, std::string_view stem, Palette &palette) {
    // Clearing first makes the entries beyond stem.0 zero, whatever the caller's record held.
    palette = Palette{};
    std::optional<int> n = fetch_rexx_number(stem_name(stem, "0"));
    // Only the upper bound is tested here; with zero or a negative count the loop below does not
    // run.
    if (!n || *n > 256) {
        return Step::incorrect_call;
    }
    for (int i = 1; i <= *n; ++i) {
        int components[3];
        static constexpr std::string_view kNames[3] = {"red", "green", "blue"};
        for (int c = 0; c < 3; ++c) {
            std::optional<int> value = fetch_rexx_number(entry_name(stem, i, kNames[c]));
            if (!value) {
                return Step::incorrect_call;
            }
            components[c] = *value;
        }
        for (int value : components) {
            // The range is checked before the narrowing casts, which would turn 256 into 0 and -1
            // into 255.
            if (value < 0 || value > 255) {
                return Step::incorrect_call;
            }
        }
        // Entries are stored one by one, so after an incorrect call the palette may be partly
        // filled and must not be used.
        PaletteEntry &e = palette.entries[i - 1];
        e.red = static_cast<unsigned char>(components[0]);
        e.green = static_cast<unsigned char>(components[1]);
        e.blue = static_cast<unsigned char>(components[2]);
    }
    return Step::done;
}

Step data_from_variable(Call &call, std::string_view name, const ImageHeader &header, PxkBuffer &data,
                        std::int32_t &size) {
    // Both outputs are emptied first, so every failure leaves a null buffer and size 0.
    size = 0;
    data.reset();
    std::optional<std::int32_t> wanted = image_data_size(header);
    if (!wanted) {
        // Only a size beyond 32 bits gets its own text; negative dimensions
        // fare as the allocation they would have asked for.
        bool too_large = exact_data_size(header.width, header.height, header.bpp) >
                         std::numeric_limits<std::int32_t>::max();
        return call.fail(too_large ? kImageTooLarge : kOutOfMemory);
    }
    // One byte beyond the data size for the interpreter's truncation check.
    PxkBuffer buffer = make_pxk_buffer(std::int64_t{*wanted} + 1);
    // The null test comes first, so the fetch never gets a missing buffer. It is told the data
    // size without the extra byte.
    if (!buffer || !fetch_rexx_bytes(std::string(name), buffer.get(), static_cast<std::size_t>(*wanted))) {
        return call.fail(kOutOfMemory);
    }
    // Ownership passes to the caller only after a successful fetch; until then the local buffer
    // releases itself on return.
    data = std::move(buffer);
    size = *wanted;
    return Step::done;
}

bool palette_is_grey(const Palette &palette, int count) {
    // A count of 0 answers false, so an empty palette does not pass as grey.
    if (count < 1 || count > 256) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const PaletteEntry &e = palette.entries[i];
        // Two comparisons cover all three components: 10, 10, 10 passes, while 10, 10, 11 ends the
        // search with false.
        if (e.red != e.green || e.green != e.blue) {
            return false;
        }
    }
    return true;
}

} // namespace pxkfuncs
