// Host keys of SSH servers: the files OpenSSH keeps them in, a pinned
// fingerprint, and what a server's key is worth against them.
//
// A known_hosts line is "[marker] patterns keytype base64-key [comment]":
//   example.org,192.0.2.7 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI...
//   [example.org]:2222 ecdsa-sha2-nistp256 AAAAE2VjZHNh...
//   |1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-rsa AAAA...
//   @revoked * ssh-rsa AAAA...
// Patterns are names, "[name]:port" for other ports than 22, wildcards
// (* and ?), negations (!pattern) or one hashed name (|1|salt|HMAC-SHA1
// of the name under the salt). @cert-authority lines are skipped: we do
// not take host certificates, so they can vouch for nothing here.
//
// The verdict is OpenSSH's, made stricter in one place: a server whose
// name has keys on file must show one of them. The caller offers only
// those key types in the key exchange, so a key of another type can only
// come from a server that is not the one on file, and counts as changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace remfile::ssh {

struct HostKey {
    std::string type; // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"...
    std::string blob; // the key as the server sent it (the wire form)
};

// "SHA256:" and the unpadded base64 of the key's SHA-256, as ssh-keygen -l
// prints it.
std::string fingerprint(std::string_view blob);

// The name a key is filed under: "name" for port 22, else "[name]:port".
std::string known_hosts_name(std::string_view node, int port);

// Whether one pattern list (the first field, comma-separated) covers the
// name: one pattern matches and no negated one does.
bool host_patterns_match(std::string_view patterns, std::string_view name);

enum class Verdict { Known, Unknown, Changed, Revoked };

struct Lookup {
    Verdict verdict = Verdict::Unknown;
    // The key types on file for the name, in file order, without repeats
    // (for the key exchange's preference list).
    std::vector<std::string> known_types;
};

// The key types the name has on file (the key itself not yet known).
std::vector<std::string> known_types(const std::vector<std::string> &files, std::string_view name);

// Checks `key` against every line for `name` in `files` (missing files
// count as empty). Revoked when an @revoked line holds the key, Known when
// a plain line does, Changed when the name has keys but not this one.
Lookup check_host_key(const std::vector<std::string> &files, std::string_view name, const HostKey &key);

// Adds "name keytype base64" to the file (created 0600 when missing), as
// OpenSSH's accept-new does. Throws std::runtime_error when it cannot.
void add_known_host(const std::string &file, std::string_view name, const HostKey &key);

// Base64 as OpenSSH writes it in these files (with padding); decode
// returns false on text that is not base64.
std::string base64_encode(std::string_view bytes);
bool base64_decode(std::string_view text, std::string &out);

} // namespace remfile::ssh
