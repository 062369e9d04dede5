#include "commands.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "dll_call.h"
#include "operator_texts.h"

namespace ostrabel::config {
namespace {

// Record bytes 31 to 36: the MAC bytes at the start of the discovery
// answer's data, in the frame that the record carries from its data field on.
constexpr std::size_t kMacOffsetInRecord =
    offsetof(DatagramRecord, data) + frame::kDataOffset + wire::kAnswerMacField.offset;
constexpr std::size_t kMacSize = wire::kAnswerMacField.width;
static_assert(kMacOffsetInRecord == 31);

// A masked address text as it goes into a field: without its blanks.  The
// mask lets through at most 15 characters; the wire cuts a longer text at the
// field's end only as a safeguard.
std::string AddressText(const std::string& maskedText) { return TDllCall::RemoveChar(maskedText, ' '); }

// The low 16 bits of the port, as the terminal takes them: no range test.
std::uint16_t PortBits(std::int32_t port) { return static_cast<std::uint16_t>(static_cast<std::uint32_t>(port)); }

wire::Mac MacBytes(const std::string& macText) {
    wire::Mac mac{};
    TDllCall::HexToBytes(macText, mac.data(), mac.size());
    return mac;
}

bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

Selection CheckSelection(const std::vector<bool>& ticked) {
    Selection selection;
    for (std::size_t i = 0; i < ticked.size(); ++i) {
        if (ticked[i]) {
            ++selection.count;
            selection.chosen = static_cast<int>(i);
        }
    }
    return selection;
}

std::optional<std::string> SelectionRefusal(const Selection& selection) {
    if (selection.count == 0) {
        return std::string(kTextSelectOne);
    }
    if (selection.count > 1) {
        return std::string(kTextOnlyOne);
    }
    return std::nullopt;
}

std::uint8_t XorSum(const std::uint8_t* data, int count) { return frame::XorSum(data, count); }

std::array<std::uint8_t, wire::kDiscoveryRequestSize> DiscoveryRequest() { return wire::DiscoveryRequest(); }

std::optional<std::string> ListLineFromRecord(const void* record, std::int32_t size) {
    if (record == nullptr || size != RECORD_SIZE) {
        return std::nullopt;
    }
    // The record is only lent for the duration of the callback: take a copy
    // first and work on that.
    std::array<std::uint8_t, RECORD_SIZE> copy{};
    std::memcpy(copy.data(), record, RECORD_SIZE);

    std::string ip(reinterpret_cast<const char*>(copy.data()), RECORD_ADDRESS_SIZE);
    const auto first = std::find_if_not(ip.begin(), ip.end(), IsControlOrBlank);
    const auto last = std::find_if_not(ip.rbegin(), ip.rend(), IsControlOrBlank).base();
    ip = first < last ? std::string(first, last) : std::string();

    return ip + "[" + TDllCall::BytesToHex(copy.data() + kMacOffsetInRecord, kMacSize) + "]";
}

bool IsTerminalAnswer(const void* record, std::int32_t size) {
    if (record == nullptr || size != RECORD_SIZE) {
        return false;
    }
    DatagramRecord copy;
    std::memcpy(&copy, record, sizeof copy);
    // The length field counts the command byte and the data.
    const std::size_t lengthField = frame::LengthField(copy.data).value_or(0);
    return lengthField >= 1 + kMacSize && copy.length >= frame::FrameSizeForLength(lengthField);
}

ListLineParts SplitListLine(const std::string& line) {
    ListLineParts parts;
    const auto bracket = line.find('[');
    if (bracket == std::string::npos) {
        parts.ip = line;
        return parts;
    }
    parts.ip = line.substr(0, bracket);
    const std::size_t macStart = bracket + 1;
    // Everything after the bracket except the line's last character, the "]".
    if (line.size() > macStart + 1) {
        parts.mac = line.substr(macStart, line.size() - macStart - 1);
    }
    return parts;
}

std::int32_t PortFromText(const std::string& text) {
    const auto fail = [&text]() -> ConversionError {
        return ConversionError("'" + text + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        throw fail();
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            throw fail();
        }
        value = value * 10 + (c - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            throw fail();
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        throw fail();
    }
    return static_cast<std::int32_t>(value);
}

std::array<std::uint8_t, wire::kServerAddressDataSize> ServerAddressData(std::int32_t port,
                                                                         const std::string& serverIpText,
                                                                         const std::string& macText) {
    return wire::BuildServerAddressData({PortBits(port), AddressText(serverIpText), MacBytes(macText)});
}

std::array<std::uint8_t, wire::kClientAddressDataSize> ClientAddressData(const std::string& clientIpText,
                                                                         std::int32_t port,
                                                                         const std::string& gatewayText,
                                                                         const std::string& subnetText,
                                                                         const std::string& macText) {
    return wire::BuildClientAddressData({AddressText(clientIpText), PortBits(port), AddressText(gatewayText),
                                         AddressText(subnetText), MacBytes(macText)});
}

std::array<std::uint8_t, wire::kModeDataSize> TerminalMode(int modeIndex) {
    // The radio group's index as it stands: the window offers 0 and 1 only.
    return wire::BuildModeData(static_cast<wire::TerminalMode>(static_cast<std::uint8_t>(modeIndex)));
}

}  // namespace ostrabel::config
