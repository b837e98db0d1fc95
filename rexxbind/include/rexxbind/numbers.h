// Number arguments, in the two forms the libraries have always accepted,
// with one change: a value that does not fit an int is not a number. Both
// older conversions wrapped instead (sscanf's "%i" and strtoul narrowed to
// 32 bits), so that PXK_Rotate('4294967386', ...) turned by 90 degrees and
// FtpSetActiveMode('4294967297') meant 1.
//
// Both read the whole counted text: a NUL byte is just a character that
// ends the number, never the end of the text.
#pragma once

#include <optional>
#include <string_view>

namespace rexxbind {

// The C "%i" forms (pxkfuncs): leading white space (space, tab, LF, VT, FF,
// CR), an optional sign, then "0x"/"0X" and hexadecimal digits, or a
// leading 0 and octal digits, or decimal digits; whatever follows the
// number is ignored ("24 bits" is 24, "08" is 0, "0x" is 0). Empty when no
// digit was found or the value lies outside int.
std::optional<int> parse_c_int(std::string_view text);

// The base-10 strtoul forms (xferlib): leading white space, an optional
// sign, decimal digits, and nothing after them. `value` is what the digits
// say, also when `valid` is false because text follows them ("12ab" gives
// 12, not valid). No digits: 0, valid only for the empty text (as strtoul
// consumes it whole). A value outside int: 0, not valid.
struct DecimalNumber {
    int value = 0;
    bool valid = false;
};
DecimalNumber parse_decimal(std::string_view text);

} // namespace rexxbind
