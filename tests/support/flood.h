// Floods of datagrams that no terminal would send, from hosts of a virtual
// LAN to the PC: what the fault tests and the flood benchmark both throw at
// the link and the tool.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "paced_sends.h"
#include "common.h"
#include "udp_peer.h"
#include "virtual_lan.h"

namespace ostrabel::test {

// Sends datagrams in turn from `sender` to port 5002 of `to`, from a thread
// of its own at `perSecond` datagrams a second (kFullRate: as fast as the
// system takes them), until `total` are sent, `limit` has passed or stop() is
// called.  Bounded both ways, so that no test floods for longer than it
// means to.  The sender's socket was made inside a namespace of the test's
// own LAN (UdpPeer checks that), so the flood never leaves it.  A datagram
// that the system refuses (a full send buffer) counts as sent: a flood may
// meet that.
class Flood {
public:
    static constexpr long kFullRate = test::kFullRate;
    static constexpr long kNoCount = test::kNoCount;
    // The n-th datagram of a flood (n from 0), for floods that are never the
    // same twice, such as answers with fresh MACs.
    using Maker = std::function<Bytes(long n)>;
    // Sends the `n`-th datagram; false when the system refused it.
    using Sender = std::function<bool(long n, const Bytes& datagram)>;

    // Sends `datagrams` over and over.
    Flood(const UdpPeer& sender, std::string to, std::vector<Bytes> datagrams, long perSecond, long total,
          std::chrono::milliseconds limit);
    Flood(const UdpPeer& sender, std::string to, Maker make, long perSecond, long total,
          std::chrono::milliseconds limit);
    // Sends by `send`, which chooses the way and the destination.
    Flood(Sender send, Maker make, long perSecond, long total, std::chrono::milliseconds limit);
    ~Flood();  // waits for the thread
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    // Waits until the flood has run its course.
    void Join();
    // Ends the flood at once and waits for the thread.
    void Stop();
    long sent() const { return sent_; }
    long refused() const { return refused_; }
    bool running() const { return running_; }

private:
    std::atomic<long> sent_{0};
    std::atomic<long> refused_{0};
    std::atomic<bool> running_{true};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The datagrams of a flood of discovery answers from `host`, each MAC new:
// datagram n holds `frames` answers with the MACs 02 F1, the host's number
// and a count that goes on from datagram to datagram, so that no two hosts
// share a MAC and none comes twice in 200 000 datagrams of 80.  Each host's
// MACs count up in the order sent.
Flood::Maker FreshMacAnswers(int host, int frames = 80);

// Hosts of a LAN, each with a socket of its own that floods the PC's port
// 5002, `perSecond` datagrams a second (Flood::kFullRate: as fast as it
// can) for at most `limit`.
class Flooders {
public:
    // Whose address the datagrams carry: the host's own, or one forged
    // afresh for each datagram (ForgedSender in forged_sender.h), as if each
    // came from a host of its own.
    enum class Senders { Own, Forged };

    // Each host sends `datagrams` in turn.
    Flooders(const VirtualLan& lan, const std::vector<int>& hosts, const std::vector<Bytes>& datagrams, long perSecond,
             std::chrono::milliseconds limit);
    // Each host its own datagrams: `makerFor(host)` makes them.
    Flooders(const VirtualLan& lan, const std::vector<int>& hosts,
             const std::function<Flood::Maker(int host)>& makerFor, long perSecond, std::chrono::milliseconds limit,
             Senders senders = Senders::Own);
    ~Flooders();  // waits for every flood to run its course
    Flooders(const Flooders&) = delete;
    Flooders& operator=(const Flooders&) = delete;

    // Ends every flood at once.
    void Stop();
    // Datagrams sent by all hosts so far, and how many of them the system
    // refused.
    long sent() const;
    long refused() const;

private:
    std::vector<std::unique_ptr<UdpPeer>> peers_;
    std::vector<int> forging_;  // the raw sockets of forged senders
    std::vector<std::unique_ptr<Flood>> floods_;
};

}  // namespace ostrabel::test
