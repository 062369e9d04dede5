#include "protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "frame.h"

namespace ostrabel::terminal {
namespace {

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
    }
}

void PutBe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// An address field: ASCII text, then zero bytes up to the field's width.  A
// text of the full width has no terminator.
std::string FieldText(std::span<const std::uint8_t> field) {
    std::string text;
    for (std::uint8_t b : field) {
        if (b == 0) break;
        text += static_cast<char>(b);
    }
    return text;
}

bool EndsWithMac(std::span<const std::uint8_t> data, const Mac& mac) {
    return data.size() >= mac.size() &&
           std::equal(mac.begin(), mac.end(), data.end() - static_cast<std::ptrdiff_t>(mac.size()));
}

}  // namespace

std::vector<std::uint8_t> DiscoveryAnswerData(const Mac& mac, const Settings& s) {
    std::vector<std::uint8_t> out(mac.begin(), mac.end());
    PutBe32(out, s.clientIp);
    PutBe16(out, s.clientPort);
    PutBe32(out, s.gateway);
    PutBe32(out, s.mask);
    PutBe32(out, s.serverIp);
    PutBe16(out, s.serverPort);
    out.push_back(s.mode);
    return out;
}

Request ClassifyFrame(std::span<const std::uint8_t> frame, const Mac& mac) {
    const std::uint8_t command = frame[frame::kCommandOffset];
    const auto data = frame.subspan(frame::kDataOffset, frame.size() - frame::kOverhead);
    switch (command) {
        case kCmdDiscover:
            if (data.empty()) return SearchRequest{};
            return NotForUs{"a discovery answer, not a request"};
        case kCmdSetServerAddress: {
            if (data.size() != kServerAddressDataSize) {
                return NotForUs{"0x29 with " + std::to_string(data.size()) +
                                " data bytes, not 57"};
            }
            if (!EndsWithMac(data, mac)) {
                return NotForUs{"0x29 for another MAC address"};
            }
            ServerAddressRequest r;
            r.port = frame::ReadBe16(data.data() + 1);
            r.addressText = FieldText(data.subspan(3, 48));
            r.address = ParseIpv4(r.addressText);
            return r;
        }
        case kCmdSetClientAddress: {
            if (data.size() != kClientAddressDataSize) {
                return NotForUs{"0x6e with " + std::to_string(data.size()) +
                                " data bytes, not 53"};
            }
            if (!EndsWithMac(data, mac)) {
                return NotForUs{"0x6e for another MAC address"};
            }
            ClientAddressRequest r;
            r.addressText = FieldText(data.subspan(0, 15));
            r.port = frame::ReadBe16(data.data() + 15);
            r.gatewayText = FieldText(data.subspan(17, 15));
            r.maskText = FieldText(data.subspan(32, 15));
            r.address = ParseIpv4(r.addressText);
            r.gateway = ParseIpv4(r.gatewayText);
            r.mask = ParseIpv4(r.maskText);
            return r;
        }
        case kCmdSetMode:
            // Other lengths and values are replies of other terminals (status
            // 8 in one byte) or nothing we know.
            if (data.size() != 1) {
                return NotForUs{"0x79 with " + std::to_string(data.size()) +
                                " data bytes, not 1"};
            }
            if (data[0] > 1) {
                return NotForUs{"0x79 with the mode " + std::to_string(data[0]) + ", not 0 or 1"};
            }
            return ModeRequest{data[0]};
        default:
            return NotForUs{"unknown command 0x" + HexText(frame.subspan(frame::kCommandOffset, 1))};
    }
}

std::vector<std::uint8_t> ReplyData(std::uint8_t status, const std::vector<std::uint8_t>& result,
                                    std::optional<std::size_t> replyLength) {
    std::vector<std::uint8_t> out{status};
    out.insert(out.end(), result.begin(), result.end());
    if (replyLength) {
        out.resize(1 + *replyLength, 0);
    }
    return out;
}

std::vector<std::uint8_t> AnswerDatagram(std::uint8_t command, std::span<const std::uint8_t> data,
                                         bool badCheck, bool doubleFrame) {
    std::vector<std::uint8_t> one = frame::BuildFrame(command, data);
    if (badCheck && !one.empty()) {
        one.back() = static_cast<std::uint8_t>(one.back() ^ 0xFF);
    }
    std::vector<std::uint8_t> out = one;
    if (doubleFrame) {
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

std::string Ipv4Text(Ipv4 address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<Ipv4> ParseIpv4(const std::string& text) {
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return std::nullopt;
    }
    return ntohl(a.s_addr);
}

bool IsContiguousMask(Ipv4 mask) {
    const Ipv4 inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

std::string MacText(const Mac& mac) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : mac) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace ostrabel::terminal
