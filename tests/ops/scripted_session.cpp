#include "scripted_session.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "ostrabel/ostrabel.h"
#include "wire/frame.h"
#include "wire/wire.h"

namespace ostrabel::ops::test {

std::vector<std::uint8_t> DiscoveryAnswerFrame(const Mac& mac) {
    // The MAC and a few bytes of settings, as terminals answer.
    std::vector<std::uint8_t> data(mac.begin(), mac.end());
    data.resize(data.size() + 8, 0);
    return frame::BuildFrame(CmdDiscover, data);
}

std::vector<std::uint8_t> ReplyFrame(std::uint8_t command, std::uint8_t status) {
    const std::uint8_t data[] = {status};
    return frame::BuildFrame(command, data);
}

std::uint8_t ScriptedSession::SentFrame::command() const { return bytes.at(frame::kCommandOffset); }

ScriptedSession::ScriptedSession() : start_(Clock::time_point{} + std::chrono::hours(1)), now_(start_) {}

void ScriptedSession::addTerminal(ScriptedTerminal terminal) { terminals_.push_back(std::move(terminal)); }

void ScriptedSession::arrive(milliseconds after, const std::string& ip, std::vector<std::uint8_t> frame,
                             std::uint16_t port) {
    pending_.emplace(now_ + after, HeardFrame{ip, port, std::move(frame), 0});
}

void ScriptedSession::failReceiveAfter(milliseconds after, std::string reason) {
    failure_ = {now_ + after, std::move(reason)};
}

std::vector<ScriptedSession::SentFrame> ScriptedSession::sentOf(std::uint8_t command) const {
    std::vector<SentFrame> of;
    std::copy_if(sent_.begin(), sent_.end(), std::back_inserter(of),
                 [&](const SentFrame& s) { return s.command() == command; });
    return of;
}

milliseconds ScriptedSession::elapsed() const { return std::chrono::duration_cast<milliseconds>(now_ - start_); }

const ScriptedTerminal& ScriptedSession::terminal(const Mac& mac) const {
    for (const ScriptedTerminal& t : terminals_) {
        if (t.mac == mac) {
            return t;
        }
    }
    throw std::out_of_range("no scripted terminal with that MAC");
}

void ScriptedSession::Deliver() {
    for (auto it = moves_.begin(); it != moves_.end();) {
        if (it->at <= now_) {
            terminals_[it->terminal].ip = it->to;
            it = moves_.erase(it);
        } else {
            ++it;
        }
    }
    while (!pending_.empty() && pending_.begin()->first <= now_) {
        inbox_.push_back(std::move(pending_.begin()->second));
        pending_.erase(pending_.begin());
    }
}

void ScriptedSession::Answer(std::size_t index, const std::vector<std::uint8_t>& bytes) {
    ScriptedTerminal& t = terminals_[index];
    const std::uint8_t command = bytes[frame::kCommandOffset];
    const auto reply = t.replies.find(command);
    if (reply == t.replies.end()) {
        return;
    }
    const ScriptedTerminal::Reply& r = reply->second;
    arrive(r.delay, t.ip, ReplyFrame(r.command != 0 ? r.command : command, r.status));
    if (command == CmdSetClientAddress && r.status == StatusSuccess && t.movesAfter) {
        const std::span<const std::uint8_t> data(bytes.data() + frame::kDataOffset,
                                                 bytes.size() - frame::kDataOffset - 1);
        if (const auto fields = wire::ParseClientAddressData(data).value) {
            moves_.push_back({now_ + *t.movesAfter, index, fields->address});
        }
    }
}

std::optional<std::string> ScriptedSession::Broadcast(std::span<const std::uint8_t> frame) {
    if (broadcastFails_) {
        return broadcastFails_;
    }
    Deliver();
    std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    sent_.push_back({elapsed(), bytes});
    const std::uint8_t command = bytes.at(frame::kCommandOffset);
    if (command == CmdDiscover) {
        ++searches_;
        for (const ScriptedTerminal& t : terminals_) {
            if (std::find(t.missesSearches.begin(), t.missesSearches.end(), searches_) == t.missesSearches.end()) {
                arrive(t.searchDelay, t.ip, DiscoveryAnswerFrame(t.mac));
            }
        }
    } else {
        // The address commands name their terminal by the MAC at the end of
        // their data; the mode command reaches every terminal.
        const std::size_t macAt = bytes.size() - 1 - 6;
        for (std::size_t i = 0; i < terminals_.size(); ++i) {
            if (command == CmdSetMode || std::equal(terminals_[i].mac.begin(), terminals_[i].mac.end(),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(macAt))) {
                Answer(i, bytes);
            }
        }
    }
    if (react_) {
        react_(*this, bytes);
    }
    return std::nullopt;
}

std::vector<HeardFrame> ScriptedSession::Take() {
    Deliver();
    std::vector<HeardFrame> taken;
    taken.swap(inbox_);
    if (reactToTake_) {
        reactToTake_(*this, taken);
    }
    return taken;
}

void ScriptedSession::WaitUntil(Clock::time_point deadline) {
    ++waits_;
    Deliver();
    // An interrupted session's waits end at once, as the real one's do.
    if (!inbox_.empty() || ReceiveFailed() || Interrupted()) {
        return;
    }
    Clock::time_point next = deadline;
    if (!pending_.empty()) {
        next = std::min(next, pending_.begin()->first);
    }
    if (failure_) {
        next = std::min(next, failure_->first);
    }
    now_ = std::max(now_, next);
    Deliver();
}

void ScriptedSession::Forget() {
    Deliver();
    inbox_.clear();
    dropped_ = {};
}

void ScriptedSession::Watch(const std::vector<std::string>& addresses, bool add) {
    if (!add) {
        watched.clear();
    }
    watched.insert(watched.end(), addresses.begin(), addresses.end());
}

DroppedFrames ScriptedSession::TakeDropped() { return std::exchange(dropped_, {}); }

std::optional<ReceiveFailure> ScriptedSession::ReceiveFailed() const {
    if (failure_ && failure_->first <= now_) {
        return ReceiveFailure{failure_->second};
    }
    return std::nullopt;
}

std::vector<ProbeAnswer> ScriptedSession::ProbeAddresses(const std::vector<ProbeRequest>& requests,
                                                         const ProbeSchedule& schedule) {
    probed.push_back({requests, schedule});
    std::vector<ProbeAnswer> answers;
    for (const ProbeRequest& r : requests) {
        answers.push_back(probe_ ? probe_(r.address) : ProbeAnswer{ProbeAnswer::Kind::Free, {}, {}});
    }
    now_ += schedule.listenUntil;
    return answers;
}

}  // namespace ostrabel::ops::test
