// The options text: blank-separated key=value words, keys without regard
// to case. An unknown key or a bad value is refused rather than ignored,
// so a misspelt option never silently changes nothing.
#include "private.h"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace pxk {
namespace {

// Turns one text into an Options value. The text is first cut into words, then each word is split
// at its first equals sign; the lowercased key picks a branch that checks the value and stores it
// in one field. Words are taken from left to right and each simply assigns, so with "quality=80
// quality=90" the result is 90. Any refusal goes through fail, so no half-filled Options reaches
// the caller.
std::string lower(std::string s) {
    return ascii_lowercase(s);
}

// Blank-separated words; only ASCII blanks separate, whatever the locale.
std::vector<std::string> words_of(const char *text) {
    std::vector<std::string> words;
    std::string word;
    for (const char *p = text;; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0') {
            if (!word.empty())
                words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it must be emptied before the next
            // word is gathered.
            word.clear();
            // The terminator counts as a separator above, so a last word with no blank after it is
            // stored before the return.
            if (c == '\0')
                return words;
        } else {
            word.push_back(c);
        }
    }
}

int number(const std::string &value, int lo, int hi) {
    int v = 0;
    const char *end = value.data() + value.size();
    const auto [p, ec] = std::from_chars(value.data(), end, v);
    // The end check refuses trailing characters: "90x" parses as 90 but stops at the x. A number
    // too big for int is reported through ec, with v left at 0.
    if (ec != std::errc() || p != end || value.empty() || v < lo || v > hi)
        fail(PXK_ERR_OPTION);
    return v;
}

bool flag(const std::string &value) {
    const std::string v = lower(value);
    if (v == "1" || v == "yes" || v == "on" || v == "true")
        return true;
    if (v == "0" || v == "no" || v == "off" || v == "false")
        return false;
    // No return follows, so this relies on fail never returning.
    fail(PXK_ERR_OPTION);
}

// Six hex digits, RRGGBB, with an optional leading '#'.
std::uint32_t rgb(const std::string &value) {
    const std::string v = !value.empty() && value[0] == '#' ? value.substr(1) : value;
    if (v.size() != 6)
        fail(PXK_ERR_OPTION);
    std::uint32_t c = 0;
    for (const char ch : v) {
        const int d = common::hex_digit_value(ch);
        if (d < 0)
            fail(PXK_ERR_OPTION);
        // Each digit moves the earlier ones up four bits, so "#FF8000" gives 0xFF8000, with red in
        // bits 16 to 23.
        c = c << 4 | static_cast<std::uint32_t>(d);
    }
    return c;
}

} // namespace

Options parse_options(const char *text) {
    Options opt;
    if (text == nullptr)
        return opt;
    for (const std::string &word : words_of(text)) {
        const auto eq = word.find('=');
        // Refuses both a bare "lossless" and "=5".
        if (eq == std::string::npos || eq == 0)
            fail(PXK_ERR_OPTION);
        const std::string key = lower(word.substr(0, eq));
        const std::string value = word.substr(eq + 1);
        if (key == "index") {
            opt.index = number(value, 0, 65535);
        } else if (key == "quality") {
            opt.quality = number(value, 1, 100);
        } else if (key == "level") {
            opt.level = number(value, 0, 9);
        } else if (key == "compression") {
            opt.compression = lower(value);
            if (opt.compression != "none" && opt.compression != "lzw" && opt.compression != "deflate" &&
                opt.compression != "packbits" && opt.compression != "jpeg")
                fail(PXK_ERR_OPTION);
        } else if (key == "shrink") {
            opt.shrink = number(value, 1, 8);
            // A power of two shares no bit with the number below it: 4 & 3 is 0, but 6 & 5 is 4,
            // so 6 is refused.
            if ((opt.shrink & (opt.shrink - 1)) != 0) // 1, 2, 4 or 8
                fail(PXK_ERR_OPTION);
        } else if (key == "lossless") {
            opt.lossless = flag(value);
        } else if (key == "orient") {
            const std::string v = lower(value);
            if (v != "auto" && v != "none")
                fail(PXK_ERR_OPTION);
            opt.orient = v == "auto";
        } else if (key == "colour" || key == "color") {
            const std::string v = lower(value);
            if (v != "srgb" && v != "none")
                fail(PXK_ERR_OPTION);
            opt.srgb = v == "srgb";
        } else if (key == "bpp") {
            opt.bpp = number(value, 0, 32);
            if (opt.bpp != 0 && opt.bpp != 24 && opt.bpp != 32)
                fail(PXK_ERR_OPTION);
        } else if (key == "background") {
            opt.background = rgb(value);
        } else {
            fail(PXK_ERR_OPTION);
        }
    }
    return opt;
}

} // namespace pxk
