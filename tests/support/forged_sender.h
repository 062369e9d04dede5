// UDP datagrams whose sender address is forged: a raw socket that writes the
// IPv4 and UDP headers itself, so that each datagram of a flood can claim a
// sender of its own, as a host on a hostile LAN can.  Plain POSIX, for the
// floods of tests/support and the Windows tests' flood host alike.  The
// socket keeps the network namespace it was made in (a host of a test's
// virtual LAN: whoever makes it checks that first), and the forged senders
// lie in 198.19.128.0/18, inside the test range and the LAN's /15, where no
// host of a virtual LAN has an address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace ostrabel::test {

// A raw socket of the calling thread's namespace whose datagrams carry the
// IPv4 header that the caller writes (IPPROTO_RAW); -1 when the system
// refuses one (it takes CAP_NET_RAW).
inline int OpenForgingSocket() { return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW); }

// The `n`-th forged sender of flooding host `host` (network order): 4096 of
// them for each host, hosts that differ in their two lowest bits apart.
inline in_addr_t ForgedSender(int host, long n) {
    const auto count = static_cast<std::uint32_t>(n) % 4096u;
    const std::uint32_t third = 128u + 16u * (static_cast<std::uint32_t>(host) % 4u) + count / 256u;
    return htonl(198u << 24 | 19u << 16 | third << 8 | (count % 256u));
}

// Sends `payload` as a UDP datagram from `from` to `to` (addresses and ports
// in network order) over `fd`; false when the system refused it.  The
// kernel fills in the header's checksum and length; the UDP checksum is
// left out (0), as IPv4 allows.
inline bool SendForged(int fd, const sockaddr_in& from, const sockaddr_in& to, std::span<const std::uint8_t> payload) {
    constexpr std::size_t kIpHeader = 20, kUdpHeader = 8;
    if (payload.size() > 65535 - kIpHeader - kUdpHeader) {
        return false;
    }
    std::vector<std::uint8_t> packet(kIpHeader + kUdpHeader + payload.size());
    const auto total = static_cast<std::uint16_t>(packet.size());
    const auto udpLength = static_cast<std::uint16_t>(kUdpHeader + payload.size());
    packet[0] = 0x45;  // version 4, a header of five words
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total);
    packet[8] = 64;           // time to live
    packet[9] = IPPROTO_UDP;  // what follows the header
    std::memcpy(&packet[12], &from.sin_addr.s_addr, 4);
    std::memcpy(&packet[16], &to.sin_addr.s_addr, 4);
    std::memcpy(&packet[20], &from.sin_port, 2);
    std::memcpy(&packet[22], &to.sin_port, 2);
    packet[24] = static_cast<std::uint8_t>(udpLength >> 8);
    packet[25] = static_cast<std::uint8_t>(udpLength);
    std::memcpy(&packet[kIpHeader + kUdpHeader], payload.data(), payload.size());
    return ::sendto(fd, packet.data(), packet.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(packet.size());
}

}  // namespace ostrabel::test
