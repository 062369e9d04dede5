#include "src/record.h"

#include <algorithm>
#include <cstring>

namespace ostrabel::record {

namespace {

bool IsTrailingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string TargetText(const char* address) {
    std::string text = address != nullptr ? address : "";
    while (!text.empty() && IsTrailingSpace(text.back())) {
        text.pop_back();
    }
    return text;
}

void FillFromFrame(DatagramRecord& record, std::span<const std::uint8_t> frame, const Ipv4Address& sender,
                   std::uint16_t senderPort) {
    std::memset(&record, 0, sizeof record);
    char text[kMaxIpv4TextLength];
    const std::size_t textLength = FormatIpv4(sender, text);
    std::memcpy(record.address, text, textLength);
    record.port = senderPort;
    const std::size_t length = std::min<std::size_t>(frame.size(), RECORD_DATA_SIZE);
    record.length = static_cast<std::uint32_t>(length);
    std::memcpy(record.data, frame.data(), length);
}

void FillOutgoing(DatagramRecord& record, std::string_view targetAddress, std::int32_t targetPort,
                  std::span<const std::uint8_t> bytes) {
    std::memset(&record, 0, sizeof record);
    const std::size_t textLength = std::min<std::size_t>(targetAddress.size(), RECORD_ADDRESS_SIZE);
    std::memcpy(record.address, targetAddress.data(), textLength);
    record.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(targetPort) & 0xFFFFu);
    const std::size_t length = std::min<std::size_t>(bytes.size(), RECORD_DATA_SIZE);
    record.length = static_cast<std::uint32_t>(length);
    if (length > 0) {
        std::memcpy(record.data, bytes.data(), length);
    }
}

}  // namespace ostrabel::record
