/*
 * Answers whether a server's host key is on file, by reading the known_hosts files afresh at each
 * call, and appends new keys to them. entries_for() does the reading: it splits a line into
 * fields, tests the first with host_patterns_match() and decodes the key; known_types() and
 * check_host_key() then reduce its entries to a list of types or a verdict. Names must come in the
 * form known_hosts_name() builds, because patterns are compared with that whole text, port
 * included. Keys are compared as decoded bytes, not as base64 text.
 */
#include "sftp_known_hosts.h"

#include "common/ascii.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdexcept>
#include <unistd.h>

namespace remfile::ssh {
namespace {

constexpr std::string_view b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet. That includes '=', so base64_decode() has to
// strip the padding first.
int b64_value(char c) {
    const auto at = b64.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

using common::ascii_lower;

// '*' any run, '?' one character; host names compare without case.
bool wildcard_match(std::string_view pat, std::string_view s) {
    std::size_t p = 0;
    std::size_t i = 0;
    // `star` is the place of the last '*' and `resume` where its run ends in the name. A mismatch
    // makes the run one character longer and goes on behind the star: "*.org" against "a.b.org"
    // first takes the dot after "a", fails on "o" against "b", and settles once the run is "a.b".
    // Going back to the last star is enough, so no recursion is needed.
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (i < s.size()) {
        if (p < pat.size() && (pat[p] == '?' || ascii_lower(pat[p]) == ascii_lower(s[i]))) {
            ++p;
            ++i;
        } else if (p < pat.size() && pat[p] == '*') {
            star = p++;
            resume = i;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            i = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, each standing for
    // nothing: "host*" matches "host".
    while (p < pat.size() && pat[p] == '*') {
        ++p;
    }
    return p == pat.size();
}

// "|1|salt|hash": the hash is HMAC-SHA1 of the name keyed by the salt.
bool hashed_match(std::string_view pattern, std::string_view name) {
    pattern.remove_prefix(3);
    const auto bar = pattern.find('|');
    if (bar == std::string_view::npos) {
        return false;
    }
    std::string salt;
    std::string hash;
    // HMAC-SHA1 gives 20 bytes, so a stored hash of another length cannot match and the line is
    // passed over.
    if (!base64_decode(pattern.substr(0, bar), salt) || !base64_decode(pattern.substr(bar + 1), hash) ||
        hash.size() != 20) {
        return false;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int len = 0;
    if (HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
             reinterpret_cast<const unsigned char *>(name.data()), name.size(), mac.data(),
             &len) == nullptr ||
        len != hash.size()) {
        return false;
    }
    return std::memcmp(mac.data(), hash.data(), len) == 0;
}

bool one_pattern_matches(std::string_view pattern, std::string_view name) {
    if (pattern.starts_with("|1|")) {
        return hashed_match(pattern, name);
    }
    return wildcard_match(pattern, name);
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        // Blanks at the end of a line leave an empty run here, which is not a field; entries_for()
        // relies on this when it calls front() on the first one.
        if (i > b) {
            out.push_back(line.substr(b, i - b));
        }
    }
    return out;
}

struct Entry {
    bool revoked = false;
    std::string type;
    std::string blob;
};

// Every usable line of the files that names `name`.
std::vector<Entry> entries_for(const std::vector<std::string> &files, std::string_view name) {
    std::vector<Entry> out;
    for (const std::string &path : files) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::vector<std::string_view> f = fields_of(line);
            if (f.empty() || f[0].front() == '#') {
                continue;
            }
            Entry e;
            if (f[0].front() == '@') {
                if (f[0] != "@revoked") {
                    continue; // @cert-authority, or a marker we do not know
                }
                e.revoked = true;
                f.erase(f.begin());
            }
            // The count is tested first: taking off the marker may have left `f` empty, and f[0]
            // and f[2] exist only with three fields. A line whose key does not decode is skipped,
            // not reported.
            if (f.size() < 3 || !host_patterns_match(f[0], name) || !base64_decode(f[2], e.blob)) {
                continue;
            }
            e.type = std::string(f[1]);
            out.push_back(std::move(e));
        }
    }
    return out;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    // Three bytes make 24 bits, written as four characters of 6 bits from the top: "Man" becomes
    // "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) {
            out += b64[(v >> s) & 63];
        }
    }
    const std::size_t rest = bytes.size() - i;
    // One byte left gives two characters and "==", two bytes give three and "=": "M" is "TQ==",
    // "Ma" is "TWE=".
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += b64[(v >> 18) & 63];
        out += b64[(v >> 12) & 63];
        out += rest == 2 ? b64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool base64_decode(std::string_view text, std::string &out) {
    out.clear();
    while (!text.empty() && text.back() == '=') {
        text.remove_suffix(1);
    }
    // A single character beyond the groups of four holds 6 bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return false;
    }
    unsigned v = 0;
    int bits = 0;
    for (char c : text) {
        const int d = b64_value(c);
        if (d < 0) {
            return false;
        }
        // Old bits are not masked off: they leave at the top of the unsigned value, and just the 8
        // bits above `bits` are read. For "TWE", "M" comes out after the second character with 4
        // bits kept, "a" after the third, and the last 2 bits are dropped.
        v = (v << 6) | static_cast<unsigned>(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return true;
}

std::string fingerprint(std::string_view blob) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(blob.data(), blob.size(), md.data(), &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    std::string text = base64_encode(std::string_view(reinterpret_cast<const char *>(md.data()), len));
    // 32 bytes encode to 44 characters with one '=' at the end, so 43 stay.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return "SHA256:" + text;
}

std::string known_hosts_name(std::string_view node, int port) {
    if (port == 22) {
        return std::string(node);
    }
    return "[" + std::string(node) + "]:" + std::to_string(port);
}

bool host_patterns_match(std::string_view patterns, std::string_view name) {
    bool matched = false;
    while (!patterns.empty()) {
        const auto comma = patterns.find(',');
        std::string_view p = patterns.substr(0, comma);
        patterns = comma == std::string_view::npos ? std::string_view() : patterns.substr(comma + 1);
        const bool negated = !p.empty() && p.front() == '!';
        if (negated) {
            p.remove_prefix(1);
        }
        if (p.empty() || !one_pattern_matches(p, name)) {
            continue;
        }
        // A negated match decides at once, whatever matched before it:
        // "*.example.org,!db.example.org" covers web.example.org but not db.example.org.
        if (negated) {
            return false;
        }
        matched = true;
    }
    return matched;
}

std::vector<std::string> known_types(const std::vector<std::string> &files, std::string_view name) {
    std::vector<std::string> types;
    for (const Entry &e : entries_for(files, name)) {
        if (!e.revoked && std::find(types.begin(), types.end(), e.type) == types.end()) {
            types.push_back(e.type);
        }
    }
    return types;
}

Lookup check_host_key(const std::vector<std::string> &files, std::string_view name, const HostKey &key) {
    Lookup result;
    bool known = false;
    bool others = false;
    for (const Entry &e : entries_for(files, name)) {
        if (e.revoked) {
            // A revoked line rules out just the key it holds and does not count as a key on file,
            // so a name with no other lines ends as Unknown.
            if (e.blob == key.blob) {
                result.verdict = Verdict::Revoked;
                return result;
            }
            continue;
        }
        if (std::find(result.known_types.begin(), result.known_types.end(), e.type) ==
            result.known_types.end()) {
            result.known_types.push_back(e.type);
        }
        if (e.blob == key.blob) {
            known = true;
        } else {
            others = true;
        }
    }
    // Settled after the loop, so that a revoked line wins even when it follows a plain one. One
    // matching key is enough for Known, though the name may have other keys as well.
    result.verdict = known ? Verdict::Known : others ? Verdict::Changed : Verdict::Unknown;
    return result;
}

void add_known_host(const std::string &file, std::string_view name, const HostKey &key) {
    std::string line = std::string(name) + " " + key.type + " " + base64_encode(key.blob) + "\n";
    // Opened for reading too, because the last byte is looked at below. O_APPEND puts the write at
    // the end wherever the file offset stands.
    const int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + file + ": " + std::strerror(errno));
    }
    // A file whose last line has no line end would swallow ours.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') {
        line.insert(line.begin(), '\n');
    }
    // One write of one line under O_APPEND: two processes adding at once
    // never interleave their lines.
    const ssize_t w = ::write(fd, line.data(), line.size());
    const int saved = errno;
    ::close(fd);
    // A short write sets no errno, so it is reported as a full disk.
    if (w != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("cannot write " + file + ": " + std::strerror(w < 0 ? saved : ENOSPC));
    }
}

} // namespace remfile::ssh
