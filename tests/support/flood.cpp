#include "flood.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "forged_sender.h"
#include "ostrabel/ostrabel.h"
#include "paced_sends.h"
#include "wire/frame.h"

namespace ostrabel::test {
namespace {

long TotalFor(long perSecond, std::chrono::milliseconds limit) {
    return perSecond == Flood::kFullRate ? Flood::kNoCount : perSecond * limit.count() / 1000;
}

}  // namespace

Flood::Flood(const UdpPeer& sender, std::string to, std::vector<Bytes> datagrams, long perSecond, long total,
             std::chrono::milliseconds limit)
    : Flood(
          sender, std::move(to),
          [datagrams = std::move(datagrams)](long n) -> Bytes {
              return datagrams[static_cast<std::size_t>(n) % datagrams.size()];
          },
          perSecond, total, limit) {}

Flood::Flood(const UdpPeer& sender, std::string to, Maker make, long perSecond, long total,
             std::chrono::milliseconds limit)
    : Flood([&sender, to = std::move(to)](long,
                                          const Bytes& datagram) { return sender.TrySendTo(to, kLinkPort, datagram); },
            std::move(make), perSecond, total, limit) {}

Flood::Flood(Sender send, Maker make, long perSecond, long total, std::chrono::milliseconds limit) {
    thread_ = std::thread([this, send = std::move(send), make = std::move(make), perSecond, total, limit] {
        SendPaced(perSecond, total, limit, stopping_, sent_, [&](long n) {
            if (!send(n, make(n))) {
                ++refused_;
            }
        });
        running_ = false;
    });
}

Flood::~Flood() { Join(); }

Flood::Maker FreshMacAnswers(int host, int frames) {
    constexpr std::size_t kAnswerSize = frame::FrameSizeForLength(1 + 6);
    // Rewritten in place, so that making it costs the sending thread little
    // beside the send.
    return [host, frames, datagram = Bytes(static_cast<std::size_t>(frames) * kAnswerSize)](long n) mutable {
        for (int i = 0; i < frames; ++i) {
            const auto count = static_cast<std::uint32_t>(n * frames + i);
            const std::uint8_t mac[6] = {0x02,
                                         0xF1,
                                         static_cast<std::uint8_t>(host),
                                         static_cast<std::uint8_t>(count >> 16),
                                         static_cast<std::uint8_t>(count >> 8),
                                         static_cast<std::uint8_t>(count)};
            frame::BuildFrame(CmdDiscover, mac,
                              std::span(datagram).subspan(static_cast<std::size_t>(i) * kAnswerSize, kAnswerSize));
        }
        return datagram;
    };
}

void Flood::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Flood::Stop() {
    stopping_ = true;
    Join();
}

Flooders::Flooders(const VirtualLan& lan, const std::vector<int>& hosts, const std::vector<Bytes>& datagrams,
                   long perSecond, std::chrono::milliseconds limit)
    : Flooders(
          lan, hosts,
          [&datagrams](int) -> Flood::Maker {
              return [datagrams](long n) { return datagrams[static_cast<std::size_t>(n) % datagrams.size()]; };
          },
          perSecond, limit) {}

Flooders::Flooders(const VirtualLan& lan, const std::vector<int>& hosts,
                   const std::function<Flood::Maker(int host)>& makerFor, long perSecond,
                   std::chrono::milliseconds limit, Senders senders) {
    if (senders == Senders::Own) {
        for (const int host : hosts) {
            peers_.push_back(std::make_unique<UdpPeer>(lan, lan.terminalNamespace(host)));
        }
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            floods_.push_back(std::make_unique<Flood>(*peers_[i], VirtualLan::pcAddress(), makerFor(hosts[i]),
                                                      perSecond, TotalFor(perSecond, limit), limit));
        }
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kLinkPort);
    ::inet_pton(AF_INET, VirtualLan::pcAddress().c_str(), &to.sin_addr);
    for (const int host : hosts) {
        int fd = -1;
        lan.RunIn(lan.terminalNamespace(host), [&] {
            RequireTestNamespace();
            fd = OpenForgingSocket();
        });
        if (fd < 0) {
            throw std::runtime_error("flood: no raw socket for forged senders in host " + std::to_string(host) + ": " +
                                     std::strerror(errno));
        }
        forging_.push_back(fd);
        const auto send = [fd, host, to](long n, const Bytes& datagram) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_port = htons(kLinkPort);
            from.sin_addr.s_addr = ForgedSender(host, n);
            return SendForged(fd, from, to, datagram);
        };
        floods_.push_back(std::make_unique<Flood>(send, makerFor(host), perSecond, TotalFor(perSecond, limit), limit));
    }
}

Flooders::~Flooders() {
    floods_.clear();
    for (const int fd : forging_) {
        ::close(fd);
    }
}

void Flooders::Stop() {
    for (const auto& flood : floods_) {
        flood->Stop();
    }
}

long Flooders::sent() const {
    long total = 0;
    for (const auto& flood : floods_) {
        total += flood->sent();
    }
    return total;
}

long Flooders::refused() const {
    long total = 0;
    for (const auto& flood : floods_) {
        total += flood->refused();
    }
    return total;
}

}  // namespace ostrabel::test
