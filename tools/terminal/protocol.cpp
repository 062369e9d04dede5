#include "protocol.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "wire/byte_io.h"
#include "wire/frame.h"

namespace ostrabel::terminal {
namespace {

// The fields of the discovery answer after the MAC address, big-endian.
namespace answer_field {
constexpr std::size_t kClientIp = wire::kAnswerMacField.end();
constexpr std::size_t kClientPort = kClientIp + 4;
constexpr std::size_t kGateway = kClientPort + 2;
constexpr std::size_t kMask = kGateway + 4;
constexpr std::size_t kServerIp = kMask + 4;
constexpr std::size_t kServerPort = kServerIp + 4;
constexpr std::size_t kMode = kServerPort + 2;
static_assert(kMode + 1 == kDiscoveryAnswerDataSize);
}  // namespace answer_field

std::string WrongSize(const char* command, std::size_t size, std::size_t expected) {
    return std::string(command) + " with " + std::to_string(size) + " data bytes, not " + std::to_string(expected);
}

}  // namespace

std::vector<std::uint8_t> DiscoveryAnswerData(const Mac& mac, const Settings& s) {
    std::vector<std::uint8_t> out(kDiscoveryAnswerDataSize, 0);
    ByteWriter writer(out);
    writer.Bytes(wire::kAnswerMacField, mac)
        .Be32(answer_field::kClientIp, s.clientIp)
        .Be16(answer_field::kClientPort, s.clientPort)
        .Be32(answer_field::kGateway, s.gateway)
        .Be32(answer_field::kMask, s.mask)
        .Be32(answer_field::kServerIp, s.serverIp)
        .Be16(answer_field::kServerPort, s.serverPort)
        .U8(answer_field::kMode, s.mode);
    return out;
}

Request ClassifyFrame(std::span<const std::uint8_t> frame, const Mac& mac) {
    const std::uint8_t command = frame[frame::kCommandOffset];
    const auto data = frame.subspan(frame::kDataOffset, frame.size() - frame::kOverhead);
    switch (command) {
        case CmdDiscover:
            if (data.empty()) {
                return SearchRequest{};
            }
            return NotForUs{"a discovery answer, not a request"};
        case CmdSetServerAddress: {
            auto parsed = wire::ParseServerAddressData(data);
            if (!parsed.value) {
                return NotForUs{WrongSize("0x29", data.size(), wire::kServerAddressDataSize)};
            }
            if (parsed.value->mac != mac) {
                return NotForUs{"0x29 for another MAC address"};
            }
            ServerAddressRequest r;
            r.port = parsed.value->port;
            r.addressText = std::move(parsed.value->address);
            r.address = ParseIpv4(r.addressText);
            return r;
        }
        case CmdSetClientAddress: {
            auto parsed = wire::ParseClientAddressData(data);
            if (!parsed.value) {
                return NotForUs{WrongSize("0x6e", data.size(), wire::kClientAddressDataSize)};
            }
            if (parsed.value->mac != mac) {
                return NotForUs{"0x6e for another MAC address"};
            }
            ClientAddressRequest r;
            r.addressText = std::move(parsed.value->address);
            r.port = parsed.value->port;
            r.gatewayText = std::move(parsed.value->gateway);
            r.maskText = std::move(parsed.value->mask);
            r.address = ParseIpv4(r.addressText);
            r.gateway = ParseIpv4(r.gatewayText);
            r.mask = ParseIpv4(r.maskText);
            return r;
        }
        case CmdSetMode: {
            // Other lengths and values are replies of other terminals (status
            // 8 in one byte) or nothing we know.
            const auto parsed = wire::ParseModeData(data);
            if (parsed.error == wire::DataError::WrongSize) {
                return NotForUs{WrongSize("0x79", data.size(), wire::kModeDataSize)};
            }
            if (!parsed.value) {
                return NotForUs{"0x79 with the mode " + std::to_string(data.front()) + ", not 0 or 1"};
            }
            return ModeRequest{static_cast<std::uint8_t>(*parsed.value)};
        }
        default: return NotForUs{"unknown command 0x" + HexText(frame.subspan(frame::kCommandOffset, 1))};
    }
}

std::optional<Mac> AddressedMac(std::span<const std::uint8_t> frame) {
    const auto data = frame.subspan(frame::kDataOffset, frame.size() - frame::kOverhead);
    switch (frame[frame::kCommandOffset]) {
        case CmdSetServerAddress:
            if (const auto parsed = wire::ParseServerAddressData(data); parsed.value) {
                return parsed.value->mac;
            }
            return std::nullopt;
        case CmdSetClientAddress:
            if (const auto parsed = wire::ParseClientAddressData(data); parsed.value) {
                return parsed.value->mac;
            }
            return std::nullopt;
        default: return std::nullopt;
    }
}

std::vector<std::uint8_t> ReplyData(std::uint8_t status, const std::vector<std::uint8_t>& result,
                                    std::optional<std::size_t> replyLength) {
    // Sized once and filled in place: the status, then as many result bytes
    // as fit, zero bytes after them.
    std::vector<std::uint8_t> out(1 + replyLength.value_or(result.size()), 0);
    out[0] = status;
    std::copy_n(result.begin(), std::min(result.size(), out.size() - 1), out.begin() + 1);
    return out;
}

std::vector<std::uint8_t> AnswerDatagram(std::uint8_t command, std::span<const std::uint8_t> data, bool badCheck,
                                         bool doubleFrame) {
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
