// ftpping: one ICMP echo request and its reply.
//
// An unprivileged ICMP datagram socket is used where the system allows it
// (net.ipv4.ping_group_range); otherwise a raw socket, which needs root or
// CAP_NET_RAW. A raw socket sees every ICMP packet of the host, on loopback
// our own echo request as well, so only an echo reply (type 0) from the
// pinged address with our identifier and sequence number counts. The
// kernel matches the identifier of datagram sockets itself.
#include "config.h"
#include "errors.h"
#include "host_text.h"
#include "operations.h"
#include "socket_io.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace remfile {
namespace {

constexpr int max_payload = 65507 - 8; // largest IPv4 datagram minus the ICMP header

std::uint16_t checksum(const unsigned char *p, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    }
    if (n % 2 != 0) {
        sum += static_cast<std::uint32_t>(p[n - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return htons(static_cast<std::uint16_t>(~sum & 0xffff));
}

bool resolve_v4(const char *host, in_addr &out) {
    std::string node;
    try {
        node = parse_host_text(host).node;
    } catch (const FtpError &) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo *res = nullptr;
    if (::getaddrinfo(node.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) {
        return false;
    }
    out = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr;
    ::freeaddrinfo(res);
    return true;
}

} // namespace

bool is_echo_reply(const unsigned char *packet, std::size_t size, bool raw, std::uint32_t from,
                   std::uint32_t target, std::uint16_t id, std::uint16_t seq) {
    std::size_t off = 0;
    if (raw) {
        // A raw socket hands over the IP header too; its length is in the
        // first byte and may carry options.
        if (size < 20) {
            return false;
        }
        off = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if (off < 20) {
            return false;
        }
    }
    if (size < off + 8 || from != target) {
        return false;
    }
    const unsigned char *icmp = packet + off;
    std::uint16_t rid = 0;
    std::uint16_t rseq = 0;
    std::memcpy(&rid, icmp + 4, 2);
    std::memcpy(&rseq, icmp + 6, 2);
    // A datagram socket's identifier is checked by the kernel.
    return icmp[0] == ICMP_ECHOREPLY && icmp[1] == 0 && ntohs(rseq) == seq && (!raw || ntohs(rid) == id);
}

int op_ping(const char *host, int len, std::uint32_t *addr) {
    in_addr target{};
    if (host == nullptr || !resolve_v4(host, target)) {
        return PINGHOST;
    }
    if (addr != nullptr) {
        *addr = target.s_addr;
    }
    if (len < 0 || len > max_payload) {
        return PINGSEND;
    }

    bool raw = false;
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!s.valid()) {
        s = Fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        raw = true;
    }
    if (!s.valid()) {
        return errno == EPROTONOSUPPORT || errno == ESOCKTNOSUPPORT || errno == EAFNOSUPPORT ? PINGPROTO
                                                                                             : PINGSOCKET;
    }

    static std::atomic<std::uint16_t> counter{0};
    const auto id = static_cast<std::uint16_t>(::getpid() & 0xffff);
    const std::uint16_t seq = ++counter;
    std::vector<unsigned char> pkt(8 + static_cast<std::size_t>(len));
    pkt[0] = ICMP_ECHO;
    pkt[1] = 0;
    const std::uint16_t nid = htons(id);
    const std::uint16_t nseq = htons(seq);
    std::memcpy(&pkt[4], &nid, 2);
    std::memcpy(&pkt[6], &nseq, 2);
    for (std::size_t i = 8; i < pkt.size(); ++i) {
        pkt[i] = static_cast<unsigned char>('a' + (i - 8) % 26);
    }
    const std::uint16_t sum = checksum(pkt.data(), pkt.size());
    std::memcpy(&pkt[2], &sum, 2);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    if (::sendto(s.get(), pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) <
        0) {
        return PINGSEND;
    }
    // A datagram socket's identifier is its local port, chosen by the kernel.
    std::uint16_t want_id = id;
    if (!raw) {
        sockaddr_in me{};
        socklen_t ml = sizeof me;
        ::getsockname(s.get(), reinterpret_cast<sockaddr *>(&me), &ml);
        want_id = ntohs(me.sin_port);
    }

    const int timeout_ms = current_timeouts().ping_ms;
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    std::vector<unsigned char> buf(65536);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || !wait_ready(s.get(), POLLIN, static_cast<int>(left))) {
            return PINGREPLY;
        }
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n =
            ::recvfrom(s.get(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return PINGRECV;
        }
        if (!is_echo_reply(buf.data(), static_cast<std::size_t>(n), raw, from.sin_addr.s_addr, target.s_addr,
                           want_id, seq)) {
            continue; // our own request on loopback, or someone else's ping
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
        return ms < 1 ? 1 : static_cast<int>(ms);
    }
}

} // namespace remfile
