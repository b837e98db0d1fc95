#include "failure_reason.h"

#include "errors.h"

#include <cstring>
#include <locale.h>

namespace remfile {

namespace {

std::string &stored() {
    thread_local std::string text;
    return text;
}

} // namespace

std::string system_error_text(int errnum) {
    // Made once and kept: newlocale() for "C" cannot fail for want of
    // locale files, and strerror_l() with it is safe in every thread.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c_locale == static_cast<locale_t>(nullptr)) {
        return "error " + std::to_string(errnum);
    }
    return ::strerror_l(errnum, c_locale);
}

void note_failure(std::string_view why) {
    std::string &text = stored();
    text.assign(why);
    for (char &ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) {
            ch = ' ';
        }
    }
}

void forget_failure() {
    stored().clear();
}

const std::string &failure_reason() {
    return stored();
}

} // namespace remfile
