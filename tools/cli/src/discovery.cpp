#include "discovery.h"

#include <algorithm>
#include <tuple>

#include "frame.h"
#include "wire.h"

namespace ostrabel::cli {

std::optional<DiscoveryAnswer> ReadDiscoveryAnswer(const DatagramRecord& record, int size) {
    if (size != RECORD_SIZE) {
        return std::nullopt;
    }
    const std::size_t length = std::min<std::size_t>(record.length, RECORD_DATA_SIZE);
    const std::span<const std::uint8_t> frame(record.data, length);
    // The command byte and the MAC address, by the length field and by the
    // bytes that the record holds, besides the check byte.
    const std::size_t withMac = 1 + wire::kAnswerMacField.end();
    if (length < frame::FrameSizeForLength(withMac) || frame::LengthField(frame).value_or(0) < withMac) {
        return std::nullopt;
    }
    const auto mac = wire::DiscoveryAnswerMac(frame.subspan(frame::kDataOffset));
    if (!mac) {
        return std::nullopt;
    }
    std::string_view ip(record.address, RECORD_ADDRESS_SIZE);
    const auto isFiller = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!ip.empty() && isFiller(ip.front())) ip.remove_prefix(1);
    while (!ip.empty() && isFiller(ip.back())) ip.remove_suffix(1);

    DiscoveryAnswer answer;
    answer.ip = std::string(ip);
    answer.mac = *mac;
    return answer;
}

void DiscoveryTally::Add(const DiscoveryAnswer& answer) {
    const auto same = std::find_if(found_.begin(), found_.end(),
                                   [&](const FoundTerminal& t) { return t.mac == answer.mac; });
    if (same != found_.end()) {
        ++same->answers;
        return;
    }
    found_.push_back({answer.ip, answer.mac, 1});
}

std::vector<FoundTerminal> DiscoveryTally::Sorted() const {
    std::vector<FoundTerminal> sorted = found_;
    const auto key = [](const FoundTerminal& t) {
        const bool dotted = IsDottedIpv4(t.ip);
        return std::make_tuple(!dotted, dotted ? Ipv4Value(t.ip) : 0u, dotted ? std::string() : t.ip, t.mac);
    };
    std::sort(sorted.begin(), sorted.end(),
              [&](const FoundTerminal& a, const FoundTerminal& b) { return key(a) < key(b); });
    return sorted;
}

}  // namespace ostrabel::cli
