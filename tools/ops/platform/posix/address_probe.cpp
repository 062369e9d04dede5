// The ARP probes on Linux: a packet socket on each interface that leads to
// an address asked about, which only a process with CAP_NET_RAW may open.
// A probe's sender address is 0.0.0.0 (RFC 5227), so that no host of the
// LAN learns a mapping from it: asking must change nothing.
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

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "ops/address_text.h"

namespace ostrabel::ops {
namespace {

using Clock = std::chrono::steady_clock;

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

// The probes of one interface: its packet socket and own MAC, and the
// requests that go out by it.
struct Prober {
    std::unique_ptr<Fd> fd;
    std::uint8_t ownMac[6] = {};
    sockaddr_ll everyone{};
    std::vector<std::size_t> requests;  // indices into the requests
};

// Opens the socket of `interfaceName`; the reason when it cannot be.
std::string Open(const std::string& interfaceName, Prober& prober) {
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        return "this machine has no interface " + interfaceName;
    }
    prober.fd = std::make_unique<Fd>(::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (prober.fd->get() < 0) {
        if (errno == EPERM || errno == EACCES) {
            return "an ARP probe needs CAP_NET_RAW (root, or `setcap cap_net_raw+ep` on the tool)";
        }
        return std::string("no packet socket for the ARP probe: ") + std::strerror(errno);
    }
    ifreq request{};
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    if (::ioctl(prober.fd->get(), SIOCGIFHWADDR, &request) != 0 || request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        return interfaceName + " is no Ethernet interface, which an ARP probe needs";
    }
    std::memcpy(prober.ownMac, request.ifr_hwaddr.sa_data, 6);
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ARP);
    link.sll_ifindex = static_cast<int>(index);
    if (::bind(prober.fd->get(), reinterpret_cast<const sockaddr*>(&link), sizeof link) != 0) {
        return std::string("the ARP probe's socket: ") + std::strerror(errno);
    }
    prober.everyone = link;
    prober.everyone.sll_halen = 6;
    std::memset(prober.everyone.sll_addr, 0xFF, 6);
    return {};
}

// The probe for `address` (network order) from `prober`'s interface:
// sender address and target MAC stay zero.
ArpPacket ProbeFor(const Prober& prober, std::uint32_t address) {
    ArpPacket probe{};
    probe.hardwareType = htons(ARPHRD_ETHER);
    probe.protocolType = htons(ETH_P_IP);
    probe.hardwareLength = 6;
    probe.protocolLength = 4;
    probe.operation = htons(ARPOP_REQUEST);
    std::memcpy(probe.senderMac, prober.ownMac, 6);
    std::memcpy(probe.targetIp, &address, 4);
    return probe;
}

// The longest poll while nothing comes: an interruption is seen this soon.
constexpr std::chrono::milliseconds kLookEvery(50);

}  // namespace

std::vector<ProbeAnswer> ProbeAddresses(const std::vector<ProbeRequest>& requests, const ProbeSchedule& schedule,
                                        const std::atomic<bool>* interrupted) {
    std::vector<ProbeAnswer> answers(requests.size(), ProbeAnswer{ProbeAnswer::Kind::Free, {}, {}});
    std::vector<std::uint32_t> targets(requests.size());
    std::map<std::string, Prober> probers;  // by interface
    for (std::size_t i = 0; i < requests.size(); ++i) {
        targets[i] = htonl(Ipv4Value(requests[i].address));
        probers[requests[i].interfaceName].requests.push_back(i);
    }
    std::vector<Prober*> open;
    for (auto& [name, prober] : probers) {
        if (const std::string why = Open(name, prober); !why.empty()) {
            for (const std::size_t i : prober.requests) {
                answers[i] = {ProbeAnswer::Kind::Skipped, {}, why};
            }
        } else {
            open.push_back(&prober);
        }
    }
    const auto pending = [&](std::size_t i) { return answers[i].kind == ProbeAnswer::Kind::Free; };
    const auto anyPending = [&] {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (pending(i)) {
                return true;
            }
        }
        return false;
    };

    const auto start = Clock::now();
    const auto until = start + schedule.listenUntil;
    std::size_t sent = 0;  // probes of the schedule gone out
    std::vector<pollfd> polled;
    for (const Prober* p : open) {
        polled.push_back({p->fd->get(), POLLIN, 0});
    }
    while (anyPending()) {
        if (interrupted != nullptr && interrupted->load()) {
            for (std::size_t i = 0; i < answers.size(); ++i) {
                if (pending(i)) {
                    answers[i] = {ProbeAnswer::Kind::Skipped, {}, "the run was interrupted"};
                }
            }
            break;
        }
        const auto now = Clock::now();
        if (sent < schedule.probesAt.size() && now >= start + schedule.probesAt[sent]) {
            for (Prober* p : open) {
                for (const std::size_t i : p->requests) {
                    if (!pending(i)) {
                        continue;
                    }
                    const ArpPacket probe = ProbeFor(*p, targets[i]);
                    if (::sendto(p->fd->get(), &probe, sizeof probe, 0, reinterpret_cast<const sockaddr*>(&p->everyone),
                                 sizeof p->everyone) != static_cast<ssize_t>(sizeof probe)) {
                        answers[i] = {ProbeAnswer::Kind::Skipped,
                                      {},
                                      std::string("the ARP probe could not be sent: ") + std::strerror(errno)};
                    }
                }
            }
            ++sent;
            continue;
        }
        if (sent >= schedule.probesAt.size() && now >= until) {
            break;
        }
        const auto next = sent < schedule.probesAt.size() ? start + schedule.probesAt[sent] : until;
        const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(next - now), kLookEvery);
        if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait.count(), 0) + 1)) <= 0) {
            continue;
        }
        for (std::size_t k = 0; k < open.size(); ++k) {
            if ((polled[k].revents & POLLIN) == 0) {
                continue;
            }
            ArpPacket heard{};
            const ssize_t n = ::recv(open[k]->fd->get(), &heard, sizeof heard, MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(sizeof heard) || heard.protocolType != htons(ETH_P_IP) ||
                heard.hardwareLength != 6 || heard.protocolLength != 4) {
                continue;
            }
            // A reply from the holder, or the holder's own announcement:
            // either names the address as its sender.  Our own probes have
            // 0.0.0.0 there.
            for (const std::size_t i : open[k]->requests) {
                if (pending(i) && std::memcmp(heard.senderIp, &targets[i], 4) == 0 &&
                    std::memcmp(heard.senderMac, open[k]->ownMac, 6) != 0) {
                    Mac holder{};
                    std::memcpy(holder.data(), heard.senderMac, 6);
                    answers[i] = {ProbeAnswer::Kind::Held, FormatMac(holder), {}};
                }
            }
        }
    }
    return answers;
}

}  // namespace ostrabel::ops
