#include "src/sender_shares.h"

#include <algorithm>
#include <iterator>

#include "wire/frame.h"

namespace ostrabel {

std::vector<std::uint16_t> SenderShares::FrameEnds(std::span<const std::uint8_t> datagram) {
    std::vector<std::uint16_t> ends;
    frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> frame) {
        ends.push_back(static_cast<std::uint16_t>(frame.data() + frame.size() - datagram.data()));
        return true;
    });
    return ends;
}

std::size_t SenderShares::KeptBytes(std::size_t i) const {
    const Entry& e = entries_[i];
    return e.kept == 0 ? 0 : e.ends[e.kept - 1];
}

void SenderShares::Clear() {
    entries_.clear();
    held_.clear();
    bySize_.clear();
    frames_ = 0;
    trimmed_.clear();
}

void SenderShares::SetHeld(std::uint32_t sender, Held& held, std::size_t frames) {
    if (held.frames > 0) {
        bySize_.erase({held.frames, sender});
    }
    held.frames = frames;
    if (frames > 0) {
        bySize_.insert({frames, sender});
    }
}

bool SenderShares::Add(std::uint32_t sender, std::vector<std::uint16_t> ends) {
    trimmed_.clear();
    if (ends.empty()) {
        return false;
    }
    const std::size_t index = entries_.size();
    const std::size_t frames = ends.size();
    entries_.push_back({sender, std::move(ends), frames});
    Held& held = held_[sender];
    held.datagrams.push_back(index);
    SetHeld(sender, held, held.frames + frames);
    frames_ += frames;

    while (frames_ > level_) {
        const auto top = std::prev(bySize_.end());
        const auto [most, heaviest] = *top;
        if (most <= 1) {
            break;  // one frame each: nothing tells a flood from a crowd
        }
        const std::size_t next = top == bySize_.begin() ? 1 : std::max<std::size_t>(std::prev(top)->first, 1);
        // Down to the next sender's level at once; between equals one frame
        // at a time, so that they take turns.
        Drop(heaviest, most > next ? std::min(frames_ - level_, most - next) : 1);
    }

    if (entries_[index].kept > 0) {
        return true;
    }
    // Nothing of it stays (its frames were the newest of a sender with the
    // most); what others gave up for it is gone all the same.
    entries_.pop_back();
    return false;
}

void SenderShares::Drop(std::uint32_t sender, std::size_t count) {
    Held& held = held_[sender];
    const std::size_t newest = entries_.size() - 1;
    std::size_t left = count;
    while (left > 0 && !held.datagrams.empty()) {
        const std::size_t i = held.datagrams.back();
        Entry& e = entries_[i];
        const std::size_t taken = std::min(left, e.kept);
        e.kept -= taken;
        left -= taken;
        if (i != newest && (trimmed_.empty() || trimmed_.back() != i)) {
            trimmed_.push_back(i);
        }
        if (e.kept == 0) {
            held.datagrams.pop_back();
        }
    }
    frames_ -= count - left;
    SetHeld(sender, held, held.frames - (count - left));
}

}  // namespace ostrabel
