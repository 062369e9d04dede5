#include "ops/discovery.h"

#include <algorithm>
#include <tuple>

#include "wire/frame.h"
#include "ostrabel/ostrabel.h"
#include "wire/wire.h"

namespace ostrabel::ops {
namespace {

auto SortKey(const FoundTerminal& t) {
    const bool dotted = IsDottedIpv4(t.ip);
    return std::make_tuple(!dotted, dotted ? Ipv4Value(t.ip) : 0u, dotted ? std::string() : t.ip, t.mac);
}

}  // namespace

std::optional<DiscoveryAnswer> ReadDiscoveryAnswer(const HeardFrame& frame) {
    if (frame.bytes.size() < frame::kDataOffset + 1 || frame.bytes[frame::kCommandOffset] != CmdDiscover) {
        return std::nullopt;
    }
    // The frame's data: between the command byte and the check byte.
    const std::span<const std::uint8_t> data(frame.bytes.data() + frame::kDataOffset,
                                             frame.bytes.size() - frame::kDataOffset - 1);
    const auto mac = wire::DiscoveryAnswerMac(data);
    if (!mac) {
        return std::nullopt;
    }
    return DiscoveryAnswer{frame.ip, *mac};
}

std::string DiscoveryTally::KeyOf(const std::string& ip, const Mac& mac) {
    return std::string(mac.begin(), mac.end()) + ip;
}

DiscoveryTally::Heard DiscoveryTally::Add(const DiscoveryAnswer& answer, int round) {
    std::string key = KeyOf(answer.ip, answer.mac);
    if (const auto known = index_.find(key); known != index_.end()) {
        Entry& entry = found_[known->second];
        const bool firstThisRound = entry.lastRound != round;
        if (firstThisRound) {
            entry.lastRound = round;
            entry.answersInLastRound = 0;
        }
        entry.terminal.answers = std::max(entry.terminal.answers, ++entry.answersInLastRound);
        return firstThisRound ? Heard::NewThisRound : Heard::Again;
    }
    if (found_.size() >= kMaxTerminals) {
        if (entriesAtAddress_.contains(answer.ip) || crowdedAddresses_.empty()) {
            ++notKept_;
            return Heard::Full;
        }
        MakeRoomForANewAddress();
        ++notKept_;
    }
    index_.emplace(std::move(key), found_.size());
    found_.push_back({{answer.ip, answer.mac, 1, false, {}}, round, 1});
    IndexLast();
    return Heard::NewTerminal;
}

void DiscoveryTally::IndexLast() {
    const std::size_t position = found_.size() - 1;
    Entry& added = found_.back();
    Positions& ofMac = entriesOfMac_[MacKey(added.terminal.mac)];
    added.slotOfMac = ofMac.size();
    ofMac.push_back(position);
    Positions& atAddress = entriesAtAddress_[added.terminal.ip];
    added.slotOfAddress = atAddress.size();
    atAddress.push_back(position);
    SetCrowd(added.terminal.ip, atAddress.size() - 1, atAddress.size());
}

void DiscoveryTally::SetCrowd(const std::string& ip, std::size_t before, std::size_t after) {
    if (before >= 2) {
        crowdedAddresses_.erase({before, ip});
    }
    if (after >= 2) {
        crowdedAddresses_.emplace(after, ip);
    }
}

// Takes `slot` out of the list `key` of `lists` in constant time: the list's
// last entry moves into the slot and is told so.
void DiscoveryTally::Unlink(std::unordered_map<std::string, Positions>& lists, const std::string& key, std::size_t slot,
                            std::size_t Entry::*slotMember) {
    const auto list = lists.find(key);
    Positions& positions = list->second;
    const std::size_t moved = positions.back();
    positions[slot] = moved;
    found_[moved].*slotMember = slot;
    positions.pop_back();
    if (positions.empty()) {
        lists.erase(list);
    }
}

void DiscoveryTally::MakeRoomForANewAddress() {
    // The newest pair of the address with the most MACs goes, and the last
    // entry of found_ takes its position, so that nothing is walked.
    const std::string crowded = crowdedAddresses_.rbegin()->second;
    const std::size_t count = crowdedAddresses_.rbegin()->first;
    const std::size_t position = entriesAtAddress_.at(crowded).back();
    const Entry& victim = found_[position];
    index_.erase(KeyOf(victim.terminal.ip, victim.terminal.mac));
    Unlink(entriesOfMac_, MacKey(victim.terminal.mac), victim.slotOfMac, &Entry::slotOfMac);
    Unlink(entriesAtAddress_, crowded, victim.slotOfAddress, &Entry::slotOfAddress);
    SetCrowd(crowded, count, count - 1);

    const std::size_t last = found_.size() - 1;
    if (position != last) {
        found_[position] = std::move(found_[last]);
        const Entry& moved = found_[position];
        index_[KeyOf(moved.terminal.ip, moved.terminal.mac)] = position;
        entriesOfMac_.at(MacKey(moved.terminal.mac))[moved.slotOfMac] = position;
        entriesAtAddress_.at(moved.terminal.ip)[moved.slotOfAddress] = position;
    }
    found_.pop_back();
}

std::vector<FoundTerminal> DiscoveryTally::Sorted() const {
    std::vector<FoundTerminal> sorted;
    sorted.reserve(found_.size());
    for (const Entry& entry : found_) {
        sorted.push_back(entry.terminal);
        sorted.back().sharedMac = entriesOfMac_.at(MacKey(entry.terminal.mac)).size() > 1;
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const FoundTerminal& a, const FoundTerminal& b) { return SortKey(a) < SortKey(b); });
    return sorted;
}

std::vector<std::string> DiscoveryTally::AddressesOf(const Mac& mac) const {
    const auto entries = entriesOfMac_.find(MacKey(mac));
    if (entries == entriesOfMac_.end()) {
        return {};
    }
    std::vector<const FoundTerminal*> matching;
    matching.reserve(entries->second.size());
    for (const std::size_t position : entries->second) {
        matching.push_back(&found_[position].terminal);
    }
    std::sort(matching.begin(), matching.end(),
              [](const FoundTerminal* a, const FoundTerminal* b) { return SortKey(*a) < SortKey(*b); });
    std::vector<std::string> addresses;
    addresses.reserve(matching.size());
    for (const FoundTerminal* t : matching) {
        addresses.push_back(t->ip);
    }
    return addresses;
}

void DiscoveryTally::Move(const Mac& mac, const std::string& ip) {
    // Rebuilt from scratch: a move is rare, and two lines of the MAC become one.
    std::vector<Entry> entries;
    entries.swap(found_);
    index_.clear();
    entriesOfMac_.clear();
    entriesAtAddress_.clear();
    crowdedAddresses_.clear();
    for (Entry& entry : entries) {
        if (entry.terminal.mac == mac) {
            entry.terminal.ip = ip;
        }
        const auto [at, isNew] = index_.try_emplace(KeyOf(entry.terminal.ip, entry.terminal.mac), found_.size());
        if (isNew) {
            found_.push_back(std::move(entry));
            IndexLast();
        } else {
            Entry& kept = found_[at->second];
            kept.terminal.answers = std::max(kept.terminal.answers, entry.terminal.answers);
        }
    }
}

bool DiscoveryTally::Knows(const std::string& ip) const { return entriesAtAddress_.contains(ip); }

bool RoundsAreDone(const RoundTally& round, bool previousAddedNobody) {
    return round.added == 0 && (round.heard >= round.known || previousAddedNobody);
}

SharedMacs FindSharedMacs(const std::vector<FoundTerminal>& terminals) {
    // The addresses of each shared MAC, in the order of the list, gathered
    // in one pass.
    SharedMacs shared;
    std::unordered_map<std::string, std::size_t> index;  // MAC bytes -> place among the shared ones
    std::size_t macs = 0;
    for (const FoundTerminal& t : terminals) {
        if (!t.sharedMac) {
            continue;
        }
        const auto [at, isNew] = index.try_emplace(std::string(t.mac.begin(), t.mac.end()), macs);
        if (isNew) {
            ++macs;
            if (at->second < kMaxSharedMacWarnings) {
                shared.named.push_back({t.mac, {}, 0});
            }
        }
        if (at->second >= kMaxSharedMacWarnings) {
            continue;
        }
        SharedMac& s = shared.named[at->second];
        if (s.addresses.size() < SharedMac::kAddressesNamed) {
            s.addresses.push_back(t.ip);
        } else {
            ++s.moreAddresses;
        }
    }
    shared.moreMacs = macs - shared.named.size();
    return shared;
}

std::string SharedMacText(const SharedMac& shared) {
    std::string text = "MAC " + FormatMac(shared.mac) + " answered from ";
    for (std::size_t i = 0; i < shared.addresses.size(); ++i) {
        text += (i == 0 ? "" : ", ") + shared.addresses[i];
    }
    if (shared.moreAddresses > 0) {
        text += " and " + std::to_string(shared.moreAddresses) + " more addresses";
    }
    return text + ": two terminals share it, or a host answers in another's name";
}

std::string MoreSharedMacsText(std::size_t macs) {
    return std::to_string(macs) + " more MACs answered from several addresses; each is flagged shared MAC in the list";
}

std::vector<std::string> SharedMacWarnings(const std::vector<FoundTerminal>& terminals) {
    const SharedMacs shared = FindSharedMacs(terminals);
    std::vector<std::string> warnings;
    for (const SharedMac& s : shared.named) {
        warnings.push_back(SharedMacText(s));
    }
    if (shared.moreMacs > 0) {
        warnings.push_back(MoreSharedMacsText(shared.moreMacs));
    }
    return warnings;
}

}  // namespace ostrabel::ops
