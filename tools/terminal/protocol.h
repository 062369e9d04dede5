// What a terminal understands and what it answers, as pure functions over
// byte buffers.
//
// Requests: the discovery request (0x78 without data), the server address
// command (0x29) and the client address command (0x6E), both ending with the
// MAC address of the terminal they are meant for, and the mode command (0x79,
// one byte, 0 or 1) for every terminal.  Their layouts are those of wire.h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "knobs.h"
#include "wire/wire.h"

namespace ostrabel::terminal {

// The status of a reply to a command that the terminal could not carry out
// (an address that does not parse, a mask with holes).
inline constexpr std::uint8_t kStatusRefused = 1;

// IPv4 addresses in host byte order.
using Ipv4 = std::uint32_t;

// A terminal's network settings, as its discovery answer reports them.
struct Settings {
    Ipv4 clientIp = 0;
    std::uint16_t clientPort = 5020;
    Ipv4 gateway = 0;
    Ipv4 mask = 0;
    Ipv4 serverIp = 0;
    std::uint16_t serverPort = 5020;
    std::uint8_t mode = 0;  // 0 client, 1 server
};

// Data of the discovery answer, 27 bytes: the six MAC bytes, then the client
// address (4 bytes), client port (2), gateway (4), mask (4), server address
// (4), server port (2) and mode (1), addresses and ports most significant
// byte first.
inline constexpr std::size_t kDiscoveryAnswerDataSize = 27;
std::vector<std::uint8_t> DiscoveryAnswerData(const Mac& mac, const Settings& settings);

struct SearchRequest {};
struct ServerAddressRequest {
    std::uint16_t port;
    std::string addressText;      // as sent, up to the first zero byte
    std::optional<Ipv4> address;  // when the text is a dotted IPv4 address
};
struct ClientAddressRequest {
    std::string addressText, gatewayText, maskText;
    std::uint16_t port;
    std::optional<Ipv4> address, gateway, mask;
};
struct ModeRequest {
    std::uint8_t mode;
};
// A frame that this terminal leaves alone, and why.
struct NotForUs {
    std::string reason;
};

using Request = std::variant<SearchRequest, ServerAddressRequest, ClientAddressRequest, ModeRequest, NotForUs>;

// What the valid frame `frame` asks of the terminal with the MAC `mac`.
Request ClassifyFrame(std::span<const std::uint8_t> frame, const Mac& mac);

// The MAC address that the valid frame `frame` is meant for: that of a
// well-formed 0x29 or 0x6E command; none for a frame meant for every
// terminal or for none.
std::optional<Mac> AddressedMac(std::span<const std::uint8_t> frame);

// The data of a reply: the status byte, then the result bytes, padded with
// zero bytes or cut to `replyLength` when that is set.
std::vector<std::uint8_t> ReplyData(std::uint8_t status, const std::vector<std::uint8_t>& result,
                                    std::optional<std::size_t> replyLength);

// The datagram that carries the answer frame: one frame, or two copies back to
// back, with a wrong check byte on request.
std::vector<std::uint8_t> AnswerDatagram(std::uint8_t command, std::span<const std::uint8_t> data, bool badCheck,
                                         bool doubleFrame);

// Text forms used in events.
std::string Ipv4Text(Ipv4 address);
std::optional<Ipv4> ParseIpv4(const std::string& text);
// A mask is contiguous: ones from the top, then zeros.
bool IsContiguousMask(Ipv4 mask);
std::string HexText(std::span<const std::uint8_t> bytes);  // lower-case hex

}  // namespace ostrabel::terminal
