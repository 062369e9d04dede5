// A session for the core's tests that plays a script instead of a LAN:
// terminals that answer what is broadcast after a delay of their own, frames
// that arrive at set times, a receive that fails at a set time, and what the
// ARP probe answers.  Time is virtual: a wait moves the clock on to the next
// arrival or to its deadline at once, so that a test of fifteen seconds of
// waiting runs in microseconds and the same way every time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ops/address_text.h"
#include "ops/session.h"

namespace ostrabel::ops::test {

using std::chrono::milliseconds;

// One scripted terminal: how it answers each kind of frame.
struct ScriptedTerminal {
    std::string ip;
    Mac mac{};
    // How long after a search request its answer arrives; the requests it
    // does not answer, counted from 1.
    milliseconds searchDelay{1};
    std::vector<int> missesSearches;
    // How it answers the commands that reach it (an address command naming
    // its MAC, every set-mode): the status and the delay, by command byte.
    // No entry: it stays silent.
    struct Reply {
        std::uint8_t status = 8;
        milliseconds delay{2};
        // The command byte of the answer; 0: the command's own.
        std::uint8_t command = 0;
    };
    std::map<std::uint8_t, Reply> replies;
    // After an accepted set-client, the terminal answers searches from the
    // new address once this long has passed; nothing: it keeps its address.
    std::optional<milliseconds> movesAfter;
};

class ScriptedSession final : public Session {
public:
    ScriptedSession();

    // --- the script -----------------------------------------------------
    void addTerminal(ScriptedTerminal terminal);
    // A frame from `ip` that arrives `after` from now, whatever was sent.
    void arrive(milliseconds after, const std::string& ip, std::vector<std::uint8_t> frame, std::uint16_t port = 5002);
    // From `after` on, the session cannot receive.
    void failReceiveAfter(milliseconds after, std::string reason);
    // The broadcasts fail with this reason (nothing: they go out).
    void failBroadcasts(std::optional<std::string> reason) { broadcastFails_ = std::move(reason); }
    // Every broadcast is also handed to `react`, which may script more.
    void onBroadcast(std::function<void(ScriptedSession&, const std::vector<std::uint8_t>&)> react) {
        react_ = std::move(react);
    }
    // Every take is also handed to `react` with what it took, which may
    // script more: what arrives right after a look, say.
    void onTake(std::function<void(ScriptedSession&, const std::vector<HeardFrame>&)> react) {
        reactToTake_ = std::move(react);
    }
    void setNetworks(std::vector<InterfaceNetwork> networks) { networks_ = std::move(networks); }
    // What the probe answers for an address; a probe takes the whole
    // schedule's time, as the real one does when nobody holds the address.
    void setProbe(std::function<ProbeAnswer(const std::string& address)> probe) { probe_ = std::move(probe); }
    void setReceiveBuffer(int asked, int granted) { asked_ = asked, granted_ = granted; }
    void setDropped(DroppedFrames dropped) { dropped_ = std::move(dropped); }

    // --- what happened --------------------------------------------------
    struct SentFrame {
        milliseconds at;  // since the session was made
        std::vector<std::uint8_t> bytes;
        std::uint8_t command() const;
    };
    const std::vector<SentFrame>& sent() const { return sent_; }
    std::vector<SentFrame> sentOf(std::uint8_t command) const;
    // Virtual time since the session was made.
    milliseconds elapsed() const;
    // How many waits ended; a policy that polls would wait far more often.
    std::size_t waits() const { return waits_; }
    // The scripted terminal with `mac`.
    const ScriptedTerminal& terminal(const Mac& mac) const;

    // --- the contract ---------------------------------------------------
    std::optional<std::string> Broadcast(std::span<const std::uint8_t> frame) override;
    std::vector<HeardFrame> Take() override;
    void WaitUntil(Clock::time_point deadline) override;
    Clock::time_point Now() const override { return now_; }
    void Forget() override;
    void Watch(const std::vector<std::string>& addresses, bool add) override;
    DroppedFrames TakeDropped() override;
    std::optional<ReceiveFailure> ReceiveFailed() const override;
    int ReceiveBufferAsked() const override { return asked_; }
    int ReceiveBufferGranted() const override { return granted_; }
    std::vector<InterfaceNetwork> LocalNetworks() const override { return networks_; }
    std::vector<ProbeAnswer> ProbeAddresses(const std::vector<ProbeRequest>& requests,
                                            const ProbeSchedule& schedule) override;

    std::vector<std::string> watched;  // the last Watch, for the tests
    // Every call of ProbeAddresses, with what it asked and when it probed.
    struct Probed {
        std::vector<ProbeRequest> requests;
        ProbeSchedule schedule;
    };
    std::vector<Probed> probed;

private:
    struct Arrival {
        Clock::time_point at;
        HeardFrame frame;
    };
    struct Move {
        Clock::time_point at;
        std::size_t terminal;
        std::string to;
    };
    void Deliver();
    void Answer(std::size_t index, const std::vector<std::uint8_t>& frame);

    const Clock::time_point start_;
    Clock::time_point now_;
    std::vector<ScriptedTerminal> terminals_;
    std::multimap<Clock::time_point, HeardFrame> pending_;
    std::vector<Move> moves_;
    std::vector<HeardFrame> inbox_;
    std::vector<SentFrame> sent_;
    int searches_ = 0;
    std::size_t waits_ = 0;
    std::optional<std::pair<Clock::time_point, std::string>> failure_;
    std::optional<std::string> broadcastFails_;
    std::function<void(ScriptedSession&, const std::vector<std::uint8_t>&)> react_;
    std::function<void(ScriptedSession&, const std::vector<HeardFrame>&)> reactToTake_;
    std::vector<InterfaceNetwork> networks_;
    std::function<ProbeAnswer(const std::string&)> probe_;
    int asked_ = 0, granted_ = 0;
    DroppedFrames dropped_;
};

// Frames as terminals send them.
std::vector<std::uint8_t> DiscoveryAnswerFrame(const Mac& mac);
std::vector<std::uint8_t> ReplyFrame(std::uint8_t command, std::uint8_t status);

}  // namespace ostrabel::ops::test
