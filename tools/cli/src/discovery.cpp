#include "discovery.h"

#include <algorithm>
#include <tuple>

#include "frame.h"
#include "ostrabel/ostrabel.h"
#include "wire.h"

namespace ostrabel::cli {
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

void DiscoveryTally::Add(const DiscoveryAnswer& answer) {
    const auto same = std::find_if(found_.begin(), found_.end(), [&](const FoundTerminal& t) {
        return t.mac == answer.mac && t.ip == answer.ip;
    });
    if (same != found_.end()) {
        ++same->answers;
        return;
    }
    found_.push_back({answer.ip, answer.mac, 1, false});
    for (FoundTerminal& t : found_) {
        t.sharedMac = std::count_if(found_.begin(), found_.end(),
                                    [&](const FoundTerminal& o) { return o.mac == t.mac; }) > 1;
    }
}

std::vector<FoundTerminal> DiscoveryTally::Sorted() const {
    std::vector<FoundTerminal> sorted = found_;
    std::sort(sorted.begin(), sorted.end(),
              [](const FoundTerminal& a, const FoundTerminal& b) { return SortKey(a) < SortKey(b); });
    return sorted;
}

std::vector<std::string> DiscoveryTally::AddressesOf(const Mac& mac) const {
    std::vector<std::string> addresses;
    for (const FoundTerminal& t : Sorted()) {
        if (t.mac == mac) addresses.push_back(t.ip);
    }
    return addresses;
}

void DiscoveryTally::Move(const Mac& mac, const std::string& ip) {
    for (FoundTerminal& t : found_) {
        if (t.mac == mac) t.ip = ip;
    }
}

std::vector<std::string> SharedMacWarnings(const std::vector<FoundTerminal>& terminals) {
    std::vector<std::string> warnings;
    std::vector<Mac> told;
    for (const FoundTerminal& t : terminals) {
        if (!t.sharedMac || std::find(told.begin(), told.end(), t.mac) != told.end()) {
            continue;
        }
        told.push_back(t.mac);
        std::string where;
        for (const FoundTerminal& o : terminals) {
            if (o.mac == t.mac) where += (where.empty() ? "" : ", ") + o.ip;
        }
        warnings.push_back("MAC " + FormatMac(t.mac) + " answered from " + where +
                           ": two terminals share it, or a host answers in another's name");
    }
    return warnings;
}

}  // namespace ostrabel::cli
