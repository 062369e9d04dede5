// The endpoint's worker threads and what the receive thread does with a
// datagram.  Everything here runs on the receive, drain or send thread, never
// on the thread that owns the endpoint; what the receive thread hears reaches
// others only through the sink.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "src/endpoint.h"
#include "wire/frame.h"
#include "src/workers.h"
#include "src/receive_drain.h"
#include "src/record.h"

namespace ostrabel {

namespace {

// Sets an event when the scope ends, however it ends.
class SetOnExit {
public:
    explicit SetOnExit(ManualEvent& event) : event_(event) {}
    ~SetOnExit() { event_.Set(); }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

private:
    ManualEvent& event_;
};

// The pause after the `inARow`-th failed receive in a row: twice the one
// before, from ReceiveError::kFirstPause up to kLongestPause.
std::chrono::milliseconds PauseAfter(unsigned inARow) {
    std::chrono::milliseconds pause = ReceiveError::kFirstPause;
    for (unsigned i = 1; i < inARow && pause < ReceiveError::kLongestPause; ++i) {
        pause *= 2;
    }
    return std::min(pause, ReceiveError::kLongestPause);
}

}  // namespace

void ReceivedFrame::Begin() const {
    if (drain_ != nullptr) {
        drain_->CallbackBegins();
    }
}

void ReceivedFrame::End() const {
    if (drain_ != nullptr) {
        drain_->CallbackEnds();
    }
}

void Endpoint::ReceiveThreadProc(std::shared_ptr<WorkerState> core) {
    core->receiveThreadId = std::this_thread::get_id();
    SetOnExit ended(core->receiveEnded);
    platform::PrepareWorkerThread("ostrabel-recv", platform::WorkerPriority::Highest);

    // Datagrams come in batches, straight from the socket or, after a slow
    // callback, from what the drain thread queued meanwhile.
    platform::DatagramBatch batch(ReceiveDrain::kBatch, kDatagramBufferSize);
    std::deque<QueuedDatagram> queued;
    ReceiveDrain& drain = *core->drain;
    FrameSink& sink = *core->sink;
    const auto handle = [&](std::span<const std::uint8_t> datagram, const platform::Ipv4Endpoint& sender,
                            unsigned arrival) {
        if (!datagram.empty() && !core->stop.IsSet()) {
            HandleDatagram(datagram, sender, arrival, *core->localAddresses, sink, core->stop, &drain);
        }
    };
    // The kernel drops what this machine sends itself before it wakes this
    // thread, by a filter kept in step with the machine's addresses: looked
    // at after every receive, every receive time-out and every notice of an
    // address change, which ends the receive's wait.  An address that the
    // machine gives up is therefore out of the filter as soon as the system
    // says so, and another host that takes it is heard at once, however long
    // the receive would have waited.  Between a change and the next look,
    // HandleDatagram's own check drops what the filter lets through.
    //
    // What this machine broadcasts itself the kernel drops by its loopback
    // mark, with no address list, so that a datagram sent from an address
    // that is added, used and removed at once never gets through either.
    // What remains: the machine's datagrams to one of its own addresses
    // (not broadcast, so not marked) from such a passing address, and, on a
    // system without a socket filter (Windows, where no such mark exists
    // either), HandleDatagram's check alone, which knows an address from the
    // system's notice on (or, under Wine, which gives no notice, from the
    // next reload of the list) and no sooner.
    std::optional<std::uint64_t> filtered;
    const auto keepFilterInStep = [&] {
        LocalAddresses& own = *core->localAddresses;
        own.RefreshIfChanged();
        if (own.Generation() != filtered) {
            filtered = own.Generation();
            platform::SetSenderFilter(core->socket, own.All());
        }
    };
    keepFilterInStep();
    core->receiveReady.Set();
    // A socket that fails (a stopped socket that nobody stopped included)
    // fails again at once: the thread pauses after each failure, and the
    // sink hears of it, so that nobody waits in vain for what cannot come.
    ReceiveError failure;
    failure.inARow = 0;
    while (!core->stop.IsSet()) {
        const platform::DatagramBatch::Outcome received = drain.Next(queued, batch, core->localAddresses->Notices());
        keepFilterInStep();
        const bool failed = received.outcome == platform::ReceiveOutcome::Error ||
                            (received.outcome == platform::ReceiveOutcome::Stopped && !core->stop.IsSet());
        if (failed) {
            ++failure.inARow;
            failure.code = received.outcome == platform::ReceiveOutcome::Error ? received.error : 0;
            failure.reason =
                failure.code != 0 ? platform::SocketErrorText(failure.code) : std::string("the socket was closed");
            if (!core->stop.IsSet()) {
                sink.OnReceiveError(failure);
            }
            core->stop.WaitFor(PauseAfter(failure.inARow));
            continue;
        }
        failure.inARow = 0;
        for (const QueuedDatagram& q : queued) {
            handle(q.bytes, q.sender, q.arrival);
        }
        for (std::size_t i = 0; i < received.count; ++i) {
            handle(drain.Kept(batch, i), batch.Sender(i), batch.ArrivalInterface(i));
        }
    }
}

void Endpoint::DrainThreadProc(std::shared_ptr<WorkerState> core) {
    SetOnExit ended(core->drainEnded);
    platform::PrepareWorkerThread("ostrabel-drain", platform::WorkerPriority::Highest);
    core->drain->Run();
}

void Endpoint::HandleDatagram(std::span<const std::uint8_t> datagram, const platform::Ipv4Endpoint& sender,
                              unsigned arrivalInterface, LocalAddresses& localAddresses, FrameSink& sink,
                              const ManualEvent& stop, ReceiveDrain* drain) {
    // What this machine broadcast itself comes back to its own socket;
    // every frame of such a datagram is dropped.
    localAddresses.RefreshIfChanged();
    if (localAddresses.Contains(sender.address)) {
        return;
    }
    frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> frame) {
        // A stop that gives up on a slow sink lets this thread run on; the
        // frames still ahead in the datagram must not reach a sink whose
        // owner has already been told that the endpoint has stopped.
        if (stop.IsSet()) {
            return false;
        }
        sink.OnFrame(ReceivedFrame(frame, sender, arrivalInterface, drain));
        return true;
    });
}

std::optional<std::string> Endpoint::BroadcastBy(platform::SocketHandle socket, LocalAddresses& interfaces,
                                                 const std::string& onlyInterface, std::uint16_t port,
                                                 std::span<const std::uint8_t> bytes) {
    // One copy leaves by every interface that can broadcast: a single send
    // to 255.255.255.255 would follow one route and leave the terminals
    // behind every other network card unreached.
    interfaces.RefreshIfChanged();
    bool tried = false;
    bool taken = false;
    std::optional<std::string> refused;
    for (const auto& via : interfaces.BroadcastInterfaces()) {
        if (onlyInterface.empty() || via.name == onlyInterface) {
            tried = true;
            if (platform::SendBroadcastVia(socket, via.index, via.address, port, bytes)) {
                taken = true;
            } else {
                refused = platform::LastSocketErrorText();
            }
        }
    }
    // A machine without such an interface (a host with loopback alone)
    // gets the plain send, which the routing table may still place.
    if (!tried && onlyInterface.empty()) {
        if (platform::SendDatagram(socket, {kBroadcastAddress, port}, bytes)) {
            taken = true;
        } else {
            refused = platform::LastSocketErrorText();
        }
    }
    if (taken) {
        return std::nullopt;
    }
    if (!refused) {
        refused = "no network interface named " + onlyInterface + " can broadcast";
    }
    return refused;
}

void Endpoint::SendThreadProc(std::shared_ptr<WorkerState> core) {
    core->sendThreadId = std::this_thread::get_id();
    SetOnExit ended(core->sendEnded);
    platform::PrepareWorkerThread("ostrabel-send", platform::WorkerPriority::AboveNormal);

    Look look(core->sendLook);
    core->sendReady.Set();
    for (;;) {
        RecordBlock block = core->sendQueue.Take(&look);
        if (!block) {
            break;
        }
        DatagramRecord record;
        std::memcpy(&record, block.get(), sizeof record);
        block.reset();
        if (record.length >= 1 && record.length <= RECORD_DATA_SIZE) {
            platform::SetBroadcast(core->socket, true);
            BroadcastBy(core->socket, *core->sendInterfaces, core->onlyInterface, record.port,
                        std::span<const std::uint8_t>(record.data, record.length));
        }
    }
    core->sendQueue.Close();
}

}  // namespace ostrabel
