// Fuzzes the control-reply parser and the parsers that read reply lines.
// The first byte chooses the chunk size, so the same stream is also cut at
// odd places; a reply must come out the same however it is cut.
#include "data_channel.h"
#include "errors.h"
#include "operations.h"
#include "reply_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// abort() ends the run at the failed rule, so the fuzzer keeps the input, and unlike assert() it
// still works when NDEBUG is defined.
void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// Feeds data in pieces of at most chunk bytes and collects the finished replies. end stays
// NeedMore when the data runs out, else it holds the status that stopped the parse. chunk must be
// at least 1, or pos would never advance.
std::vector<remfile::Reply> parse_all(std::string_view data, std::size_t chunk,
                                      remfile::ReplyParser::Status &end) {
    std::vector<remfile::Reply> out;
    remfile::ReplyParser p;
    std::size_t pos = 0;
    end = remfile::ReplyParser::Status::NeedMore;
    std::string_view pending;
    // One piece can hold several replies, so what feed() left over goes in again before the next
    // piece is cut.
    while (pos < data.size() || !pending.empty()) {
        if (pending.empty()) {
            pending = data.substr(pos, chunk);
            pos += pending.size();
        }
        std::size_t used = 0;
        const auto st = p.feed(pending, used);
        check(used <= pending.size());
        pending.remove_prefix(used);
        if (st == remfile::ReplyParser::Status::Complete) {
            remfile::Reply r = p.take();
            check(r.code >= 100 && r.code <= 599 && !r.lines.empty());
            check(r.text().size() <= remfile::ReplyParser::max_reply);
            out.push_back(std::move(r));
        } else if (st != remfile::ReplyParser::Status::NeedMore) {
            end = st;
            return out;
        } else {
            // NeedMore with bytes left over would feed the same bytes again, perhaps for ever.
            check(pending.empty());
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Gives 1 to 17: a first byte of 20 gives 1 + 3 = 4.
    const std::size_t chunk = 1 + data[0] % 17;
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    remfile::ReplyParser::Status end_whole{};
    remfile::ReplyParser::Status end_cut{};
    // The + 1 keeps the chunk above zero when only the first byte came.
    const auto whole = parse_all(bytes, bytes.size() + 1, end_whole);
    const auto cut = parse_all(bytes, chunk, end_cut);
    check(end_whole == end_cut && whole.size() == cut.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        check(whole[i].code == cut[i].code && whole[i].lines == cut[i].lines);
        for (const auto &line : whole[i].lines) {
            const int e = remfile::parse_epsv_port(line);
            const int p = remfile::parse_pasv_port(line);
            check(e == -1 || (e >= 1 && e <= 65535));
            check(p == -1 || (p >= 1 && p <= 65535));
            // FtpError is a proper answer to a bad line; another exception type escapes and ends
            // the run.
            try {
                remfile::parse_pwd_reply(line);
            } catch (const remfile::FtpError &) {
            }
        }
    }
    return 0;
}
