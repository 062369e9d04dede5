#include "flood.h"

#include "paced_sends.h"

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
             std::chrono::milliseconds limit) {
    thread_ = std::thread([this, &sender, to = std::move(to), make = std::move(make), perSecond, total, limit] {
        SendPaced(perSecond, total, limit, stopping_, sent_, [&](long n) {
            if (!sender.trySendTo(to, kLinkPort, make(n))) {
                ++refused_;
            }
        });
        running_ = false;
    });
}

Flood::~Flood() { Join(); }

void Flood::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Flood::stop() {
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
                   std::chrono::milliseconds limit) {
    for (const int host : hosts) {
        peers_.push_back(std::make_unique<UdpPeer>(lan, lan.terminalNamespace(host)));
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        floods_.push_back(std::make_unique<Flood>(*peers_[i], VirtualLan::pcAddress(), makerFor(hosts[i]), perSecond,
                                                  TotalFor(perSecond, limit), limit));
    }
}

void Flooders::stop() {
    for (const auto& flood : floods_) {
        flood->stop();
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
