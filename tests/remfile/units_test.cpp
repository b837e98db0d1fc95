// The parsers and converters on their own, as tables of real and broken
// inputs: reply framing, the passive replies, PWD and STOU names, host
// texts and line ends split at every possible point, and what a trace
// shows of a command line.
#include "control.h"
#include "data_channel.h"
#include "errors.h"
#include "host_text.h"
#include "line_ends.h"
#include "operations.h"
#include "reply_parser.h"
#include "secret_mask.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <vector>

namespace {

using remfile::ReplyParser;
using Status = remfile::ReplyParser::Status;

// One reply framing case. The fields code, lines and consumed count only when status is Complete;
// the other rows leave them at 0 and they are not compared.
struct ReplyCase {
    const char *name;
    std::string bytes;
    Status status;
    int code;
    std::size_t lines;
    std::size_t consumed; // bytes that belong to the first reply
};

// GoogleTest finds this overload by argument-dependent lookup when it prints the parameter of a
// failed case. Without it the report would show the raw bytes of the struct instead of the case
// name.
void PrintTo(const ReplyCase &c, std::ostream *os) {
    *os << c.name;
}

class ReplyFraming : public ::testing::TestWithParam<ReplyCase> {};

// Runs each row through the parser twice, once as a whole buffer and once in pieces of one byte,
// and holds both runs to the same expected status, code and byte count.
TEST_P(ReplyFraming, WholeAndByteByByte) {
    const ReplyCase &c = GetParam();
    remfile::Reply r;
    std::size_t used = 0;
    EXPECT_EQ(remfile::parse_reply(c.bytes, r, used), c.status);
    if (c.status == Status::Complete) {
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.lines.size(), c.lines);
        EXPECT_EQ(used, c.consumed);
    }
    // Bytes arriving one at a time must give the same answer.
    ReplyParser p;
    Status s = Status::NeedMore;
    std::size_t total = 0;
    // The loop ends at the first status other than NeedMore, so bytes of a following reply are not
    // fed in. For next_reply_left it stops after the 13 bytes of the 150 line and its CR LF, which
    // is the consumed value in the table.
    for (std::size_t i = 0; i < c.bytes.size() && s == Status::NeedMore; ++i) {
        std::size_t one = 0;
        // The index moves on by one byte whatever feed reports in one, so a byte that was taken
        // but not counted shows up below as a total smaller than consumed.
        s = p.feed(std::string_view(c.bytes).substr(i, 1), one);
        total += one;
    }
    EXPECT_EQ(s, c.status);
    if (s == Status::Complete) {
        EXPECT_EQ(total, c.consumed);
        EXPECT_EQ(p.take().code, c.code);
    }
}

// The x run alone has max_line characters, so with the code and quotes around it the line is over
// the limit whether or not its CR LF is counted.
const std::string big_line = "257 \"" + std::string(ReplyParser::max_line, 'x') + "\"\r\n";
// Builds a multi-line reply that never gets its closing "211 " line and grows in steps of 10 bytes
// until it is just past max_reply. Its lines are short, so the limit it reaches is that of the
// whole reply and not that of a single line.
std::string endless() {
    std::string s = "211-start\r\n";
    while (s.size() <= ReplyParser::max_reply) {
        s += "211-more\r\n";
    }
    return s;
}

// In multi_inner_codes only "211 End" closes the reply: the lines take 15, 9, 11, 11 and 9 bytes,
// 55 in all. The nul row passes its length of 9, because a string built from the bare literal
// would stop at the NUL, lose its line end and give NeedMore instead of Malformed. The last
// argument turns the name field into the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    remfile, ReplyFraming,
    ::testing::Values(
        ReplyCase{"single", "200 Command okay.\r\n", Status::Complete, 200, 1, 19},
        ReplyCase{"bare_code", "230\r\n", Status::Complete, 230, 1, 5},
        ReplyCase{"lf_only", "215 UNIX Type: L8\n", Status::Complete, 215, 1, 18},
        ReplyCase{"multi", "220-pyftpdlib ready.\r\n220 welcome\r\n", Status::Complete, 220, 2, 35},
        // Inside a multi-line reply, lines with other codes or "xyz-" do not end it.
        ReplyCase{"multi_inner_codes", "211-Features:\r\n 200 no\r\n211-still\r\n226 other\r\n211 End\r\n",
                  Status::Complete, 211, 5, 55},
        ReplyCase{"next_reply_left", "150 Opening\r\n226 Done\r\n", Status::Complete, 150, 1, 13},
        ReplyCase{"stou_multi", "150-FILE: a.1\r\n150 Opening data connection\r\n", Status::Complete, 150, 2,
                  44},
        ReplyCase{"incomplete", "220-hello\r\n220-more\r\n", Status::NeedMore, 0, 0, 0},
        ReplyCase{"no_line_end", "200 ok", Status::NeedMore, 0, 0, 0},
        ReplyCase{"text", "hello\r\n", Status::Malformed, 0, 0, 0},
        ReplyCase{"short_code", "20 ok\r\n", Status::Malformed, 0, 0, 0},
        ReplyCase{"code_600", "600 ok\r\n", Status::Malformed, 0, 0, 0},
        ReplyCase{"code_0xx", "020 ok\r\n", Status::Malformed, 0, 0, 0},
        ReplyCase{"bad_separator", "200x ok\r\n", Status::Malformed, 0, 0, 0},
        ReplyCase{"nul", std::string("200 a\0b\r\n", 9), Status::Malformed, 0, 0, 0},
        ReplyCase{"line_too_long", big_line, Status::TooLong, 0, 0, 0},
        ReplyCase{"reply_too_long", endless(), Status::TooLong, 0, 0, 0}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The joined text keeps the reply codes and puts a bare LF between lines, while the message is the
// last line without its code and separator. The ASSERT stops the test early, since r holds nothing
// worth comparing if parsing did not complete.
TEST(remfile_ReplyText, JoinsLinesAndGivesTheMessage) {
    remfile::Reply r;
    std::size_t used = 0;
    ASSERT_EQ(remfile::parse_reply("214-a\r\n214 b c\r\n", r, used), Status::Complete);
    EXPECT_EQ(r.text(), "214-a\n214 b c");
    EXPECT_EQ(r.last_line_message(), "b c");
}

// Every line goes through both parsers, so a 229 reply must also yield no port from the PASV
// parser, and a 227 reply none from the EPSV parser. The value -1 stands for no usable port.
TEST(remfile_PassiveReplies, PortsAndRejects) {
    struct Case {
        const char *line;
        int epsv;
        int pasv;
    };
    // A PASV port is the fifth number times 256 plus the sixth: 4,51 gives 4 * 256 + 51 = 1075,
    // and 255,255 gives 65535. Port 0 is refused in both forms. The number 0006 is refused for its
    // four digits, although its value would fit. In the EPSV rows "(port follows)" must be passed
    // over to reach the real group, and the delimiter may be another character such as "!".
    const Case cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446, -1},
        {"229 Entering Extended Passive Mode (!!!65535!)", 65535, -1},
        {"229 EPSV ok (port follows) (|||6446|)", 6446, -1},
        {"229 (|||0|)", -1, -1},
        {"229 (|||65536|)", -1, -1},
        {"229 (|||123456789012|)", -1, -1},
        {"229 (||6446|)", -1, -1},
        {"229 (|||6446)", -1, -1},
        {"229 (|||6446|", -1, -1},
        {"229 (", -1, -1},
        {"227 Entering Passive Mode (127,0,0,1,4,51)", -1, 1075},
        {"227 Entering Passive Mode 10,1,2,3,255,255", -1, 65535},
        {"227 =127,0,0,1,0,21", -1, 21},
        {"227 (127,0,0,1,256,1)", -1, -1},
        {"227 (127,0,0,1,4)", -1, -1},
        {"227 (127,0,0,1,0,0)", -1, -1},
        {"227 (1,2,3,4,5,0006)", -1, -1},
        {"227 nothing", -1, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(remfile::parse_epsv_port(c.line), c.epsv) << c.line;
        EXPECT_EQ(remfile::parse_pasv_port(c.line), c.pasv) << c.line;
    }
}

// A doubled quote inside the name stands for one quote, and an empty quoted name is accepted as an
// empty string. That is why the last bad input fails: the two quotes after /a read as one escaped
// quote, which leaves the name unclosed. A control character such as the tab is refused too.
TEST(remfile_PwdReply, QuotedNames) {
    EXPECT_EQ(remfile::parse_pwd_reply("257 \"/home/ftp\" is the current directory."), "/home/ftp");
    EXPECT_EQ(remfile::parse_pwd_reply("257 \"/a \"\"b\"\" c\" ok"), "/a \"b\" c");
    EXPECT_EQ(remfile::parse_pwd_reply("257 \"\""), "");
    for (const char *bad : {"257 /no/quotes", "257 \"/unclosed", "257 \"/tab\there\"", "257 \"/a\"\""}) {
        try {
            remfile::parse_pwd_reply(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const remfile::FtpError &e) {
            EXPECT_EQ(e.code(), FTPFAILURE) << bad;
        }
    }
}

// What may never reach the server inside a name, command or log-on string:
// CR and LF would end the line and start a command of the caller's choice,
// and NUL would cut it where a C string ends.
TEST(remfile_CommandText, LineBreaksAndNulAreRefused) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool refused;
    };
    // The s suffix makes std::string literals that keep an embedded NUL. As plain literals those
    // rows would be cut at the NUL and become harmless texts that are accepted.
    const Case cases[] = {
        {"victim2.bak", false},      {"with blanks and ÄÖ", false}, {"victim2\0.bak"s, true},
        {"\0"s, true},               {"a\rDELE b", true},           {"a\nDELE b", true},
        {"a\r\nDELE b", true},       {"trailing\n", true},          {"", false},
    };
    for (const Case &c : cases) {
        bool refused = false;
        // An accepted text must pass both checks, the second one as part of a full command line. A
        // throw from either marks the row as refused, and the error must then carry FTPCOMMAND.
        try {
            remfile::check_no_line_breaks(c.text);
            remfile::check_command_line("DELE " + c.text);
        } catch (const remfile::FtpError &e) {
            refused = true;
            EXPECT_EQ(e.code(), FTPCOMMAND);
        }
        // The message gives the length and not the text, which may hold line breaks or a NUL.
        EXPECT_EQ(refused, c.refused) << "text of " << c.text.size() << " bytes";
    }
}

// Which quoted commands move the session to another folder, the place a
// reconnection must return to.
TEST(remfile_QuotedFolderChange, VerbsInAnyCase) {
    using remfile::FolderChange;
    struct Case {
        const char *line;
        std::optional<FolderChange> want;
    };
    // A leading slash in the argument makes the change absolute. CDUP, XCUP and a CWD without an
    // argument count as relative. The verb must match as a whole and be the first word, so CWDX
    // and SITE CWD give nullopt, as do commands that leave the folder alone.
    const Case cases[] = {
        {"CWD sub", FolderChange::Relative},    {"cwd /a/b", FolderChange::Absolute},
        {"XCWD /", FolderChange::Absolute},     {"xcwd ..", FolderChange::Relative},
        {"CDUP", FolderChange::Relative},       {"xcup", FolderChange::Relative},
        {"CWD", FolderChange::Relative},        {"CWDX a", std::nullopt},
        {"PWD", std::nullopt},                  {"MKD /a", std::nullopt},
        {"SITE CWD /a", std::nullopt},          {"NOOP", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(remfile::quoted_folder_change(c.line), c.want) << c.line;
    }
}

TEST(remfile_HostText, Forms) {
    struct Case {
        const char *text;
        const char *node;
        const char *service;
    };
    // Port "21" is filled in when the text names none. A single colon separates the service, but
    // an unbracketed text with several colons, like ::1, is taken whole as an IPv6 address; such
    // an address needs brackets to carry a port. The service stays text, so a name like "ftp"
    // passes through unchanged.
    const Case ok[] = {
        {"ftp.example.org", "ftp.example.org", "21"},
        {"ftp.example.org:2121", "ftp.example.org", "2121"},
        {"127.0.0.1", "127.0.0.1", "21"},
        {"127.0.0.1:21000", "127.0.0.1", "21000"},
        {"[::1]:2121", "::1", "2121"},
        {"[fe80::1%eth0]", "fe80::1%eth0", "21"},
        {"::1", "::1", "21"},
        {"2001:db8::7", "2001:db8::7", "21"},
        {"host:ftp", "host", "ftp"},
    };
    for (const auto &c : ok) {
        const auto h = remfile::parse_host_text(c.text);
        EXPECT_EQ(h.node, c.node) << c.text;
        EXPECT_EQ(h.service, c.service) << c.text;
    }
    // These fail on their form: an empty node, nothing after the colon, unbalanced or empty
    // brackets, stray text after a bracket, blanks or line ends. They report FTPHOST, even where
    // it is the port that is left empty.
    for (const char *bad : {"", "host:", ":21", "[::1", "[]:21", "[::1]x", "[::1]:", "a b", "host\r\n"}) {
        try {
            remfile::parse_host_text(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const remfile::FtpError &e) {
            EXPECT_EQ(e.code(), FTPHOST) << bad;
        }
    }
    // The resolver would keep the low 16 bits of these and connect elsewhere.
    for (const char *bad :
         {"host:99999", "host:65536", "host:0", "host:000", "[::1]:70000", "h:123456789012"}) {
        // Reduced to 16 bits, 99999 would become 34463 and 70000 would become 4464. The node is
        // well formed here, so the error is FTPSERVICE and not FTPHOST. "000" shows that zero is
        // recognised by value.
        try {
            remfile::parse_host_text(bad);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const remfile::FtpError &e) {
            EXPECT_EQ(e.code(), FTPSERVICE) << bad;
        }
    }
    // Six digits are fine when the value is in range, so the check must go by value and not by
    // length. The leading zero is kept in the result.
    EXPECT_EQ(remfile::parse_host_text("host:065535").service, "065535");
}

// Only a CR directly before an LF is dropped. CR CR LF therefore becomes CR LF, which must not be
// converted a second time, and lone CRs stay, including the one at the very end.
TEST(remfile_LineEnds, CrlfToLfAtEverySplit) {
    const std::string wire = "a\r\nb\rc\r\r\n\nd\r";
    const std::string want = "a\nb\rc\r\n\nd\r";
    for (std::size_t cut1 = 0; cut1 <= wire.size(); ++cut1) {
        // Starting cut2 at cut1 covers empty pieces as well. A converter that has just seen a CR
        // must remember it across an empty piece, because the LF may still follow.
        for (std::size_t cut2 = cut1; cut2 <= wire.size(); ++cut2) {
            // The converter carries state between calls, so each split needs a fresh one.
            remfile::CrlfToLf conv;
            std::string out;
            std::string piece;
            for (const auto &[from, to] :
                 {std::pair{std::size_t{0}, cut1}, {cut1, cut2}, {cut2, wire.size()}}) {
                // The piece is appended to out after each call, so convert must replace its
                // contents; if it added to them, earlier output would appear twice.
                conv.convert(wire.data() + from, to - from, piece);
                out += piece;
            }
            // A CR at the end of the input can only be settled once no LF can follow. This call
            // delivers it, and without it the final CR of the wire text would be missing.
            conv.finish(piece);
            out += piece;
            ASSERT_EQ(out, want) << "cuts " << cut1 << "," << cut2;
        }
    }
}

// Every LF gains a CR, even one that already has a CR before it, so CR LF becomes CR CR LF. This
// mirrors CrlfToLf, which takes away exactly one CR, and a round trip gives back the original
// bytes.
TEST(remfile_LineEnds, LfToCrlf) {
    std::string out;
    remfile::lf_to_crlf("a\nb\r\n\n", 6, out);
    EXPECT_EQ(out, "a\r\nb\r\r\n\r\n");
    // The string still holds the previous result here, so this also shows that empty input clears
    // the output.
    remfile::lf_to_crlf("", 0, out);
    EXPECT_EQ(out, "");
}

} // namespace

namespace {

// The ping matcher: only our echo reply counts, on either kind of socket.
TEST(remfile_PingMatch, OnlyOurEchoReply) {
    constexpr std::uint16_t id = 0x1234;
    constexpr std::uint16_t seq = 7;
    // Addresses are compared in network byte order, hence htonl here and in the row with another
    // source.
    const std::uint32_t target = htonl(INADDR_LOOPBACK);
    // An ICMP message, with an IP header of `ihl` words in front for a raw socket.
    const auto packet = [](int type, std::uint16_t pid, std::uint16_t pseq, int ihl) {
        // With ihl 0 the vector starts empty and the packet begins at the ICMP header, as a
        // datagram socket delivers it.
        std::vector<unsigned char> p(static_cast<std::size_t>(ihl) * 4, 0);
        if (ihl > 0) {
            // The high half of the first byte is IP version 4 and the low half is the header
            // length in 32-bit words: 5 gives 0x45 and 20 bytes, 7 gives 0x47 and 28 bytes. The
            // matcher needs this length to find the ICMP part.
            p[0] = static_cast<unsigned char>(0x40 | ihl);
        }
        // The layout is type, code, two checksum bytes, then identifier and sequence with the high
        // byte first, so 0x1234 is stored as 0x12, 0x34. The checksum stays 0, and the accepted
        // rows must match regardless.
        const unsigned char icmp[8] = {static_cast<unsigned char>(type),
                                       0,
                                       0,
                                       0,
                                       static_cast<unsigned char>(pid >> 8),
                                       static_cast<unsigned char>(pid),
                                       static_cast<unsigned char>(pseq >> 8),
                                       static_cast<unsigned char>(pseq)};
        p.insert(p.end(), icmp, icmp + 8);
        p.insert(p.end(), 16, 'a');
        return p;
    };
    const auto cut = [](std::vector<unsigned char> p, std::size_t n) {
        p.resize(n);
        return p;
    };
    struct Case {
        const char *name;
        std::vector<unsigned char> bytes;
        std::uint32_t from;
        bool raw;
        bool ours;
    };
    // On a raw socket type, identifier, sequence and source must all agree. On a datagram socket
    // the kernel sets the identifier itself, so 0x9999 is still accepted there. The raw packet cut
    // to 24 bytes keeps its 20-byte IP header but only 4 ICMP bytes, which ends before the
    // identifier; the 7-byte datagram is one byte short of an ICMP header.
    const Case cases[] = {
        {"raw reply", packet(0, id, seq, 5), target, true, true},
        {"raw reply, IP options", packet(0, id, seq, 7), target, true, true},
        {"raw: our own request", packet(8, id, seq, 5), target, true, false},
        {"raw: another identifier", packet(0, id + 1, seq, 5), target, true, false},
        {"raw: another sequence", packet(0, id, seq + 1, 5), target, true, false},
        {"raw: another source", packet(0, id, seq, 5), htonl(0x7f000002), true, false},
        {"raw: header length below 20", packet(0, id, seq, 4), target, true, false},
        {"raw: cut short", cut(packet(0, id, seq, 5), 24), target, true, false},
        {"datagram reply, kernel's identifier", packet(0, 0x9999, seq, 0), target, false, true},
        {"datagram: another sequence", packet(0, id, seq + 1, 0), target, false, false},
        {"datagram: unreachable", packet(3, id, seq, 0), target, false, false},
        {"datagram: cut short", std::vector<unsigned char>(7, 0), target, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(remfile::is_echo_reply(c.bytes.data(), c.bytes.size(), c.raw, c.from, target, id, seq),
                  c.ours)
            << c.name;
    }
}

TEST(remfile_Units, TracesMaskEveryPasswordAndAccount) {
    // The one rule both traces (remfile's and xferlib's) use.
    const std::pair<const char *, const char *> cases[] = {
        {"PASS TopSecret99", "PASS ********"},
        {"pass TopSecret99", "pass ********"},
        {"Pass two words", "Pass ********"},
        {"ACCT TopSecret99", "ACCT ********"},
        {"acct x", "acct ********"},
        {"SITE PASS TopSecret99", "SITE PASS ********"},
        {"site  acct TopSecret99", "site  acct ********"},
        {"PASS", "PASS"},
        {"PASSWD x", "PASSWD x"},
        {"BYPASS x", "BYPASS x"},
        {"USER pass", "USER pass"},
        {"RETR file", "RETR file"},
        {"", ""},
    };
    for (const auto &[line, shown] : cases) {
        EXPECT_EQ(remfile::masked_command(line), shown) << line;
    }
}

} // namespace
