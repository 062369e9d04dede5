/*
 * Turns what the window holds into the bytes of the terminals' commands, and discovery records
 * into lines for the list. A record becomes a line "address[MAC]"; the ticked line is later split
 * again, and its MAC text goes into the data of an address command together with the port and the
 * address texts. The functions keep no state between calls and show nothing themselves: refusals
 * come back as text and a bad port as an exception.
 */
#include "commands.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dll_call.h"

namespace ostrabel::config {
namespace {

// Record bytes 31 to 36: the first six data bytes of the frame that the
// record carries from byte 21 on, which a discovery answer fills with the
// terminal's MAC address.
constexpr std::size_t kMacOffsetInRecord = 31;
constexpr std::size_t kMacSize = 6;

// Copies a masked address text, less its blanks, into a zero-filled field of
// `width` bytes.  The mask lets through at most 15 characters, so the copy is
// bounded by the field only as a safeguard.
void PutAddress(std::uint8_t* field, std::size_t width, const std::string& maskedText) {
    // "192.168.1  .100" becomes 13 characters, leaving the last 2 bytes of a 15-byte field zero.
    // An address of 15 characters fills such a field with no zero after it.
    const std::string text = TDllCall::RemoveChar(maskedText, ' ');
    const std::size_t n = std::min(text.size(), width);
    std::memcpy(field, text.data(), n);
}

// High byte first: 5020 is 0x139C and goes out as 0x13, 0x9C. Only the low 16 bits are kept.
void PutPort(std::uint8_t* field, std::int32_t port) {
    const auto value = static_cast<std::uint32_t>(port);
    field[0] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    field[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The cast keeps bytes from 128 up from counting as negative, and so as blanks, where char is
// signed. Zero bytes count as blanks.
bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

// `chosen` ends as the last ticked index, so it identifies the selection only when `count` is 1:
// ticks at 1 and 2 give count 2 and chosen 2.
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

// No value means that exactly one line is ticked and the command may go on.
std::optional<std::string> SelectionRefusal(const Selection& selection) {
    if (selection.count == 0) {
        return std::string(kTextSelectOne);
    }
    if (selection.count > 1) {
        return std::string(kTextOnlyOne);
    }
    return std::nullopt;
}

std::uint8_t XorSum(const std::uint8_t* data, int count) {
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum ^ data[i]);
    }
    return sum;
}

std::array<std::uint8_t, 11> DiscoveryRequest() {
    std::array<std::uint8_t, 11> frame{};
    frame[0] = 0x55;
    frame[1] = 0x55;
    frame[2] = 0x7E;
    frame[3] = frame[4] = frame[5] = frame[6] = 0xFF;
    frame[7] = 0x00;
    frame[8] = 0x01;
    frame[9] = CmdDiscover;
    // Covers bytes 3 to 9 and leaves out the first three. The four 0xFF cancel each other, so the
    // sum is 0x01 ^ CmdDiscover.
    frame[10] = XorSum(frame.data() + 3, 7);
    return frame;
}

std::optional<std::string> ListLineFromRecord(const void* record, std::int32_t size) {
    if (record == nullptr || size != RECORD_SIZE) {
        return std::nullopt;
    }
    // The record is only lent for the duration of the callback: take a copy
    // first and work on that.
    std::array<std::uint8_t, RECORD_SIZE> copy{};
    std::memcpy(copy.data(), record, RECORD_SIZE);

    // Built with an explicit length, as the field need not end in a zero; zero padding is trimmed
    // off with the blanks.
    std::string ip(reinterpret_cast<const char*>(copy.data()), RECORD_ADDRESS_SIZE);
    const auto first = std::find_if_not(ip.begin(), ip.end(), IsControlOrBlank);
    const auto last = std::find_if_not(ip.rbegin(), ip.rend(), IsControlOrBlank).base();
    // In a field of nothing but blanks or zeros, `first` is the end and `last` the beginning; the
    // test keeps that reversed range out of the string constructor.
    ip = first < last ? std::string(first, last) : std::string();

    return ip + "[" + TDllCall::BytesToHex(copy.data() + kMacOffsetInRecord, kMacSize) + "]";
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

// Accepts leading blanks and one sign, then digits up to the end; a trailing blank is refused. The
// limits are those of a 32-bit integer, not of a port number.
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
    // Reached by an empty text, by blanks alone and by a sign with nothing after it.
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
        // Lets 2147483648 through, one above the maximum, because it is valid after a minus sign;
        // the test after the loop refuses it without one. Checking at each digit keeps the 64-bit
        // value from overflowing.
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

// Layout: byte 0 fixed, port in 1 and 2, address in 3 to 50, MAC from 51. Unused address bytes
// stay zero.
std::array<std::uint8_t, kServerAddressDataSize> ServerAddressData(std::int32_t port,
                                                                   const std::string& serverIpText,
                                                                   const std::string& macText) {
    std::array<std::uint8_t, kServerAddressDataSize> data{};
    data[0] = 0x01;
    PutPort(&data[1], port);
    PutAddress(&data[3], 48, serverIpText);
    TDllCall::HexToBytes(macText, &data[51], kMacSize);
    return data;
}

// Here the port follows the address: client address in 0 to 14, port in 15 and 16, gateway in 17
// to 31, subnet mask in 32 to 46, MAC from 47.
std::array<std::uint8_t, kClientAddressDataSize> ClientAddressData(const std::string& clientIpText,
                                                                   std::int32_t port,
                                                                   const std::string& gatewayText,
                                                                   const std::string& subnetText,
                                                                   const std::string& macText) {
    std::array<std::uint8_t, kClientAddressDataSize> data{};
    PutAddress(&data[0], 15, clientIpText);
    PutPort(&data[15], port);
    PutAddress(&data[17], 15, gatewayText);
    PutAddress(&data[32], 15, subnetText);
    TDllCall::HexToBytes(macText, &data[47], kMacSize);
    return data;
}

// The radio item's index is itself the byte sent, so reordering the items would change what the
// terminal is told.
std::array<std::uint8_t, 1> TerminalMode(int modeIndex) {
    return {static_cast<std::uint8_t>(modeIndex)};
}

}  // namespace ostrabel::config
