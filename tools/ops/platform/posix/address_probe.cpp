// The ARP probe on Linux: a packet socket on one interface, which only a
// process with CAP_NET_RAW may open.  The probe's sender address is 0.0.0.0
// (RFC 5227), so that no host of the LAN learns a mapping from it: asking
// must change nothing.
#include "ops/platform/address_probe.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "ops/address_text.h"

namespace ostrabel::ops {
namespace {

// An ARP packet for IPv4 over Ethernet, as it is on the wire after the
// Ethernet header (which the packet socket of type SOCK_DGRAM adds).
struct ArpPacket {
    std::uint16_t hardwareType;
    std::uint16_t protocolType;
    std::uint8_t hardwareLength;
    std::uint8_t protocolLength;
    std::uint16_t operation;
    std::uint8_t senderMac[6];
    std::uint8_t senderIp[4];
    std::uint8_t targetMac[6];
    std::uint8_t targetIp[4];
} __attribute__((packed));
static_assert(sizeof(ArpPacket) == 28);

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ProbeAnswer Skipped(std::string why) { return {ProbeAnswer::Kind::Skipped, {}, std::move(why)}; }

// Three probes, as RFC 5227 sends, but 200 ms apart instead of one to two
// seconds: a host that holds the address answers each within milliseconds,
// and the user waits for the tool.
constexpr int kProbes = 3;
constexpr auto kProbeGap = std::chrono::milliseconds(200);

}  // namespace

ProbeAnswer ProbeAddress(const std::string& address, const std::string& interfaceName, std::chrono::milliseconds wait) {
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        return Skipped("this machine has no interface " + interfaceName);
    }
    Fd fd(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (fd.get() < 0) {
        if (errno == EPERM || errno == EACCES) {
            return Skipped("an ARP probe needs CAP_NET_RAW (root, or `setcap cap_net_raw+ep` on the tool)");
        }
        return Skipped(std::string("no packet socket for the ARP probe: ") + std::strerror(errno));
    }
    ifreq request{};
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd.get(), SIOCGIFHWADDR, &request) != 0 || request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        return Skipped(interfaceName + " is no Ethernet interface, which an ARP probe needs");
    }
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ARP);
    link.sll_ifindex = static_cast<int>(index);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        return Skipped(std::string("the ARP probe's socket: ") + std::strerror(errno));
    }

    const std::uint32_t target = htonl(Ipv4Value(address));
    ArpPacket probe{};
    probe.hardwareType = htons(ARPHRD_ETHER);
    probe.protocolType = htons(ETH_P_IP);
    probe.hardwareLength = 6;
    probe.protocolLength = 4;
    probe.operation = htons(ARPOP_REQUEST);
    std::memcpy(probe.senderMac, request.ifr_hwaddr.sa_data, 6);
    std::memcpy(probe.targetIp, &target, 4);  // sender address and target MAC stay zero
    sockaddr_ll everyone = link;
    everyone.sll_halen = 6;
    std::memset(everyone.sll_addr, 0xFF, 6);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto until = start + std::max(wait, kProbeGap * kProbes);
    int sent = 0;
    auto nextProbe = start;
    while (Clock::now() < until) {
        if (sent < kProbes && Clock::now() >= nextProbe) {
            if (::sendto(fd.get(), &probe, sizeof probe, 0, reinterpret_cast<const sockaddr*>(&everyone),
                         sizeof everyone) != static_cast<ssize_t>(sizeof probe)) {
                return Skipped(std::string("the ARP probe could not be sent: ") + std::strerror(errno));
            }
            ++sent;
            nextProbe += kProbeGap;
        }
        const auto next = sent < kProbes ? std::min(nextProbe, until) : until;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0) + 1)) <= 0) {
            continue;
        }
        ArpPacket heard{};
        const ssize_t n = ::recv(fd.get(), &heard, sizeof heard, 0);
        if (n < static_cast<ssize_t>(sizeof heard) || heard.protocolType != htons(ETH_P_IP) ||
            heard.hardwareLength != 6 || heard.protocolLength != 4) {
            continue;
        }
        // A reply from the holder, or the holder's own announcement: either
        // names the address as its sender.  Our own probes have 0.0.0.0 there.
        if (std::memcmp(heard.senderIp, &target, 4) == 0 && std::memcmp(heard.senderMac, probe.senderMac, 6) != 0) {
            Mac holder{};
            std::memcpy(holder.data(), heard.senderMac, 6);
            return {ProbeAnswer::Kind::Held, FormatMac(holder), {}};
        }
    }
    return {ProbeAnswer::Kind::Free, {}, {}};
}

}  // namespace ostrabel::ops
