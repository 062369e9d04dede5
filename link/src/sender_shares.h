// A share of the receive thread's time for every sender while a sink's slow
// work (the exports' discovery callback) holds that thread up.  Whatever
// arrives meanwhile forms the thread's next turn, datagram after datagram in
// the order of arrival; once a turn holds more frames than its level (what
// the slow work gets through in about half a second: ReceiveDrain sets it),
// the sender that holds the most gives up its newest frames, down to the
// level of the next one and never below one.  So a few hosts that flood (however
// fast, with fresh MACs or anything else) fill no more than a share of the
// turn together, and a host that has sent little, a terminal answering a
// search above all, always finds room, as do a thousand terminals answering
// at once, one frame each.  Frames keep their order: what stays is handed on
// as it came, and what goes is dropped, never moved.
//
// What it cannot do: tell a terminal from a host that forges a new sender
// address for every datagram.  A turn of single frames from as many senders
// is taken whole (within the drain's byte bound), so that more new senders
// than the slow work takes in a turn's time delay everyone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrabel {

class SenderShares {
public:
    // The most frames that a turn holds before the sender with the most
    // gives frames up, unless told otherwise.
    static constexpr std::size_t kMostFrames = std::size_t{1} << 16;

    // The ends of the valid frames that lie back to back at the start of
    // `datagram`, as offsets, in order (the frames that the receive thread's
    // walk hands on; none past a rejected one).
    static std::vector<std::uint16_t> FrameEnds(std::span<const std::uint8_t> datagram);

    // The turn's level from the next Add on (at least 1).
    void SetLevel(std::size_t frames) { level_ = frames > 0 ? frames : 1; }

    // Adds the turn's next datagram, from `sender`, with its frames ending at
    // `ends`; levels the turn.  False when none of its frames stay: it is
    // not added (Trimmed still says which others lost frames).
    bool Add(std::uint32_t sender, std::vector<std::uint16_t> ends);
    // The datagrams added, in order; what stays of datagram `i`.
    std::size_t Size() const { return entries_.size(); }
    std::size_t KeptFrames(std::size_t i) const { return entries_[i].kept; }
    std::size_t KeptBytes(std::size_t i) const;
    // The frames that stay in all.
    std::size_t Frames() const { return frames_; }
    // The datagrams added before the last Add that lost frames in it.
    const std::vector<std::size_t>& Trimmed() const { return trimmed_; }
    // A new turn.
    void Clear();

private:
    struct Entry {
        std::uint32_t sender;
        std::vector<std::uint16_t> ends;
        std::size_t kept;
    };
    struct Held {
        std::size_t frames = 0;
        std::vector<std::size_t> datagrams;  // those with frames that stay, oldest first
    };

    // Takes `count` of `sender`'s newest frames out of the turn.
    void Drop(std::uint32_t sender, std::size_t count);
    void SetHeld(std::uint32_t sender, Held& held, std::size_t frames);

    std::vector<Entry> entries_;
    std::unordered_map<std::uint32_t, Held> held_;
    // (frames held, sender) of every sender with frames in the turn.
    std::set<std::pair<std::size_t, std::uint32_t>> bySize_;
    std::size_t frames_ = 0;
    std::size_t level_ = kMostFrames;
    std::vector<std::size_t> trimmed_;
};

}  // namespace ostrabel
