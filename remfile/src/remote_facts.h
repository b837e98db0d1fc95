// Questions to an FTP server about its files and features, shared by the
// facts operations and the resumed transfers.
#pragma once

#include "control.h"
#include "session.h"

#include <cstdint>
#include <string>

namespace remfile {

// FEAT, asked once per connection. A server that answers FEAT with an
// error has no features.
const std::vector<std::string> &server_features(Control &c);
// Whether FEAT lists `name` (its first word, without regard to case).
bool has_feature(Control &c, std::string_view name);

// SIZE in binary type (TYPE I first: some servers refuse SIZE in ASCII).
struct RemoteSize {
    enum class Kind { Known, Missing, Unknown } kind = Kind::Unknown;
    std::int64_t bytes = -1;
};
// Known: 213 with a number. Missing: 550 (no such file, or not a plain
// file). Unknown: any other answer (SIZE not implemented).
RemoteSize ask_size(Control &c, const std::string &remote);

} // namespace remfile
