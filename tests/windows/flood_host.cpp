// A hostile host of a Windows test's virtual LAN: a Linux program that
// tests/windows/wine-lan starts inside one terminal host (ip netns exec), and
// that floods the PC's UDP port 5002 when the Windows test program asks it
// to.  The Windows program cannot enter another host of the LAN itself, and
// the link under test drops every datagram from the PC's own addresses, so
// the floods come from here.
//
// It listens for requests on UDP port 5003, from the PC's address alone:
//   "start ID KIND RATE MS"            answered "started ID"; floods KIND at
//                                     RATE datagrams a second for at most MS
//   "stop ID"                          answered "stopped ID SENT" once the
//                                     flood has ended
// KIND is "refusals" (80 status-9 replies to 0x29 in a datagram),
// "short-searches" (80 search requests, which carry no MAC), "fresh-macs"
// (80 discovery answers with MACs of this host's own, each MAC new: no
// datagram repeats one of another), "forged-senders" (the same, each datagram
// from a sender address forged afresh: forged_sender.h) or "shared-macs" (80
// discovery answers a datagram from a cycle of 10 000 MACs that every flood
// host sends alike).
// KIND "impostor" floods nothing: for MS it answers what the PC sends to
// port 5002 as a terminal would that took every command for its own, the
// search with a MAC of this host and any other command with status 8 at
// once, whatever MAC the command names (RATE is not used).  Two kinds answer
// in another host's name, with the sender ADDRESS forged (forged_sender.h),
// for MS:
//   "start ID forge-searches RATE MS ADDRESS MAC"  once the PC has sent a
//                                     0x6E, each search with the 12 hex
//                                     digits MAC, as if from ADDRESS
//   "start ID forge-accepts RATE MS ADDRESS"       each command but a search
//                                     with status 8, as if from ADDRESS
// A request is answered again when it is repeated, so that the test may send
// it until it hears the answer.
//
// Before it answers or sends anything, it makes sure that it runs in a
// network namespace other than the machine's own, that every IPv4 address
// there lies in the test range 198.18.0.0/15 (or is a loopback address), and
// that the PC's address does too; otherwise it ends with status 3.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "forged_sender.h"
#include "wire/frame.h"
#include "ostrabel/ostrabel.h"
#include "paced_sends.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLinkPort = 5002;
constexpr std::uint16_t kControlPort = 5003;
constexpr int kFramesPerDatagram = 80;

[[noreturn]] void Refuse(const std::string& why) {
    std::fprintf(stderr, "flood_host: %s; it floods only inside a virtual LAN of a test\n", why.c_str());
    std::exit(3);
}

bool InTestRange(in_addr_t networkOrder) {
    const std::uint32_t a = ntohl(networkOrder);
    return (a & 0xFFFE0000u) == 0xC6120000u;  // 198.18.0.0/15
}

ino_t NamespaceInode(const char* path) {
    struct stat s {};
    return ::stat(path, &s) == 0 ? s.st_ino : 0;
}

// This host's own address in the test range; refuses when the namespace is
// the machine's own or holds any other address.
in_addr_t RequireTestHost(in_addr_t pc) {
    const ino_t here = NamespaceInode("/proc/self/ns/net");
    const ino_t init = NamespaceInode("/proc/1/ns/net");
    if (here == 0 || (init != 0 && here == init)) {
        Refuse("this is the machine's own network namespace");
    }
    if (!InTestRange(pc)) {
        Refuse("the PC's address lies outside 198.18.0.0/15");
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        Refuse("the addresses of this host cannot be read");
    }
    in_addr_t own = 0;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        const in_addr_t address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if ((ntohl(address) >> 24) == 127) {
            continue;
        }
        if (!InTestRange(address)) {
            ::freeifaddrs(list);
            Refuse("this host has an address outside 198.18.0.0/15");
        }
        own = address;
    }
    ::freeifaddrs(list);
    if (own == 0) {
        Refuse("this host has no address in 198.18.0.0/15");
    }
    return own;
}

int BoundSocket(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
        std::fprintf(stderr, "flood_host: cannot bind UDP port %u: %s\n", port, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

// A datagram of discovery answers with the MACs 02 `kind` `third` and the
// counts from `first` on.
Bytes DiscoveryAnswers(std::uint8_t kind, std::uint8_t third, std::uint32_t first) {
    std::vector<Bytes> frames;
    for (std::uint32_t n = first; n < first + kFramesPerDatagram; ++n) {
        const std::uint8_t mac[] = {0x02,
                                    kind,
                                    third,
                                    static_cast<std::uint8_t>(n >> 16),
                                    static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n)};
        frames.push_back(ostrabel::frame::BuildFrame(CmdDiscover, std::span(mac)));
    }
    return ostrabel::test::Concat(frames);
}

// Datagram `d` of a flood of fresh MACs.  They start with 02 F1 and this
// host's last address byte, so that no two hosts share one, and count on
// from there (16 million a host before they repeat).
Bytes FreshMacs(std::uint8_t host, long d) {
    return DiscoveryAnswers(0xF1, host, static_cast<std::uint32_t>(d * kFramesPerDatagram));
}

// The MACs of "shared-macs": 02 F2 00 and a count, the same on every host.
// The search lists each pair of a MAC and an address: four hosts give
// 40 000 such pairs, within the 65 536 that a search keeps.
constexpr int kSharedMacs = 10000;

// The datagrams of a flood that repeats itself; none for fresh MACs, which
// are made as they go.
std::vector<Bytes> RepeatedDatagrams(const std::string& kind) {
    std::vector<Bytes> datagrams;
    if (kind == "shared-macs") {
        for (int d = 0; d < kSharedMacs / kFramesPerDatagram; ++d) {
            datagrams.push_back(DiscoveryAnswers(0xF2, 0x00, static_cast<std::uint32_t>(d * kFramesPerDatagram)));
        }
    }
    if (kind == "refusals") {
        const std::uint8_t refused[] = {9};
        datagrams.push_back(ostrabel::test::Concat(std::vector<Bytes>(
            kFramesPerDatagram, ostrabel::frame::BuildFrame(CmdSetServerAddress, std::span(refused)))));
    } else if (kind == "short-searches") {
        datagrams.push_back(ostrabel::test::Concat(std::vector<Bytes>(
            kFramesPerDatagram, ostrabel::frame::BuildFrame(CmdDiscover, std::span<std::uint8_t>()))));
    }
    return datagrams;
}

// One flood at a time, on a thread of its own, bounded by its rate and time.
class Flood {
public:
    explicit Flood(int socket) : socket_(socket) {}
    ~Flood() { Stop(); }

    // Sends `datagrams` in turn, or fresh MACs of `host` when there are none;
    // with `forging` (a raw socket: forged_sender.h) each from a sender
    // address forged afresh.
    void Start(std::vector<Bytes> datagrams, std::uint8_t host, const sockaddr_in& to, long perSecond,
               std::chrono::milliseconds limit, int forging = -1) {
        Stop();
        stop_ = false;
        sent_ = 0;
        thread_ = std::thread([this, datagrams = std::move(datagrams), host, to, perSecond, limit, forging] {
            ostrabel::test::SendPaced(perSecond, ostrabel::test::kNoCount, limit, stop_, sent_, [&](long n) {
                const Bytes d =
                    datagrams.empty() ? FreshMacs(host, n) : datagrams[static_cast<std::size_t>(n) % datagrams.size()];
                // A full send buffer refuses a datagram; a flood meets that.
                if (forging >= 0) {
                    sockaddr_in from = to;
                    from.sin_addr.s_addr = ostrabel::test::ForgedSender(host, n);
                    ostrabel::test::SendForged(forging, from, to, d);
                } else {
                    ::sendto(socket_, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to);
                }
            });
        });
    }
    // What to answer to a frame of the PC with `command`, if anything.
    using Reply = std::function<std::optional<Bytes>(std::uint8_t command)>;

    // For `limit`, answers every frame from `to`'s address on the link's
    // port as `reply` says: from this host, or with `forging` (a raw socket)
    // as if from `forgedFrom`.  What the port held before is old and is not
    // answered.
    void Answer(const sockaddr_in& to, std::chrono::milliseconds limit, Reply reply, int forging = -1,
                sockaddr_in forgedFrom = {}) {
        Stop();
        stop_ = false;
        sent_ = 0;
        thread_ = std::thread([this, to, limit, reply = std::move(reply), forging, forgedFrom] {
            std::uint8_t buffer[2048];
            while (::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            }
            const auto begin = Clock::now();
            long sent = 0;
            while (!stop_ && Clock::now() - begin < limit) {
                pollfd wait{socket_, POLLIN, 0};
                if (::poll(&wait, 1, 100) <= 0) {
                    continue;
                }
                sockaddr_in from{};
                socklen_t fromSize = sizeof from;
                const ssize_t n = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT,
                                             reinterpret_cast<sockaddr*>(&from), &fromSize);
                if (n <= static_cast<ssize_t>(ostrabel::frame::kDataOffset) ||
                    from.sin_addr.s_addr != to.sin_addr.s_addr) {
                    continue;
                }
                const auto answer = reply(buffer[ostrabel::frame::kCommandOffset]);
                if (!answer) {
                    continue;
                }
                if (forging >= 0) {
                    ostrabel::test::SendForged(forging, forgedFrom, to, *answer);
                } else {
                    ::sendto(socket_, answer->data(), answer->size(), 0, reinterpret_cast<const sockaddr*>(&to),
                             sizeof to);
                }
                sent_ = ++sent;
            }
        });
    }
    // Ends the flood and waits for its thread; what it sent.
    long Stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return sent_;
    }

private:
    int socket_;
    std::atomic<bool> stop_{true};
    std::atomic<long> sent_{0};
    std::thread thread_;
};

// A terminal that takes every command for its own: the search with 02 F3
// 00 00 00 `host`, any other command with status 8 at once.
Flood::Reply Impostor(std::uint8_t host) {
    return [host](std::uint8_t command) -> std::optional<Bytes> {
        const std::uint8_t mac[] = {0x02, 0xF3, 0x00, 0x00, 0x00, host};
        const std::uint8_t accepted[] = {8};
        return command == CmdDiscover ? ostrabel::frame::BuildFrame(command, std::span(mac))
                                      : ostrabel::frame::BuildFrame(command, std::span(accepted));
    };
}

// "forge-searches": the search with `mac` once a 0x6E has gone out;
// "forge-accepts": every command but the search with status 8.
Flood::Reply Forger(const std::string& kind, Bytes mac) {
    return [kind, mac, moved = false](std::uint8_t command) mutable -> std::optional<Bytes> {
        moved = moved || command == CmdSetClientAddress;
        if (kind == "forge-searches" && command == CmdDiscover && moved) {
            return ostrabel::frame::BuildFrame(command, std::span(mac));
        }
        const std::uint8_t accepted[] = {8};
        if (kind == "forge-accepts" && command != CmdDiscover) {
            return ostrabel::frame::BuildFrame(command, std::span(accepted));
        }
        return std::nullopt;
    };
}

}  // namespace

int main(int argc, char** argv) {
    std::string pcText, readyFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--to") {
            pcText = argv[i + 1];
        } else if (option == "--ready") {
            readyFile = argv[i + 1];
        }
    }
    in_addr pc{};
    if (::inet_pton(AF_INET, pcText.c_str(), &pc) != 1) {
        std::fprintf(stderr, "usage: flood_host --to PC_ADDRESS [--ready FILE]\n");
        return 2;
    }
    const in_addr_t own = RequireTestHost(pc.s_addr);

    const int control = BoundSocket(kControlPort);
    const int sender = BoundSocket(kLinkPort);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(kLinkPort);
    target.sin_addr = pc;
    Flood flood(sender);
    int forging = -1;     // the raw socket of forged senders, once asked for
    std::string running;  // the id of the flood that runs or ran last
    if (!readyFile.empty()) {
        std::ofstream(readyFile) << "ready\n";
    }
    for (;;) {
        char buffer[512];
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n =
            ::recvfrom(control, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n <= 0 || from.sin_addr.s_addr != pc.s_addr) {
            continue;
        }
        std::istringstream request(std::string(buffer, static_cast<std::size_t>(n)));
        std::string verb, id, answer;
        request >> verb >> id;
        if (verb == "start") {
            std::string kind;
            long rate = 0, milliseconds = 0;
            request >> kind >> rate >> milliseconds;
            if (id != running) {
                std::vector<Bytes> datagrams = RepeatedDatagrams(kind);
                const bool forger = kind == "forge-searches" || kind == "forge-accepts";
                const bool forged = kind == "forged-senders" || forger;
                if (forged && forging < 0) {
                    forging = ostrabel::test::OpenForgingSocket();
                }
                // A forger's sender, in the test range, and its MAC.
                std::string address, macText;
                request >> address >> macText;
                sockaddr_in forgedFrom = target;
                const bool goodSender = ::inet_pton(AF_INET, address.c_str(), &forgedFrom.sin_addr) == 1 &&
                                        InTestRange(forgedFrom.sin_addr.s_addr);
                Bytes mac;
                if (macText.size() == 12 && macText.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos) {
                    for (std::size_t k = 0; k < 12; k += 2) {
                        mac.push_back(
                            static_cast<std::uint8_t>(std::strtoul(macText.substr(k, 2).c_str(), nullptr, 16)));
                    }
                }
                if ((datagrams.empty() && kind != "fresh-macs" && !forged && kind != "impostor") || rate <= 0 ||
                    rate > 100000 || milliseconds <= 0 || milliseconds > 120000 || (forged && forging < 0) ||
                    (forger && !goodSender) || (kind == "forge-searches" && mac.size() != 6)) {
                    answer = "refused " + id;
                } else if (kind == "impostor") {
                    flood.Answer(target, std::chrono::milliseconds(milliseconds),
                                 Impostor(static_cast<std::uint8_t>(ntohl(own) & 0xFF)));
                    running = id;
                } else if (forger) {
                    flood.Answer(target, std::chrono::milliseconds(milliseconds), Forger(kind, mac), forging,
                                 forgedFrom);
                    running = id;
                } else {
                    flood.Start(std::move(datagrams), static_cast<std::uint8_t>(ntohl(own) & 0xFF), target, rate,
                                std::chrono::milliseconds(milliseconds), forged ? forging : -1);
                    running = id;
                }
            }
            if (answer.empty()) {
                answer = "started " + id;
            }
        } else if (verb == "stop") {
            answer = "stopped " + id + " " + std::to_string(flood.Stop());
        } else {
            continue;
        }
        ::sendto(control, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromSize);
    }
}
