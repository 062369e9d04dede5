#include "wire/wire.h"

#include <algorithm>
#include <cassert>
#include <initializer_list>
#include <utility>

namespace ostrabel::wire {
namespace {

// Each layout is its fields back to back, from the first byte to the last.
constexpr bool BackToBack(std::initializer_list<Field> fields, std::size_t size) {
    std::size_t next = 0;
    for (const Field& f : fields) {
        if (f.offset != next) {
            return false;
        }
        next = f.end();
    }
    return next == size;
}

static_assert(BackToBack({server_field::kLead, server_field::kPort, server_field::kAddress, server_field::kMac},
                         kServerAddressDataSize));
static_assert(BackToBack({client_field::kAddress, client_field::kPort, client_field::kGateway, client_field::kMask,
                          client_field::kMac},
                         kClientAddressDataSize));
static_assert(BackToBack({kModeField}, kModeDataSize));
static_assert(server_field::kPort.width == 2 && client_field::kPort.width == 2);
static_assert(server_field::kMac.width == Mac{}.size() && client_field::kMac.width == Mac{}.size());

Mac MacFrom(std::span<const std::uint8_t> bytes) {
    Mac mac{};
    std::copy_n(bytes.begin(), mac.size(), mac.begin());
    return mac;
}

template <typename T>
Parsed<T> Failed(DataError error) {
    return {std::nullopt, error};
}

}  // namespace

std::string FormatMac(const Mac& mac) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * mac.size());
    for (const std::uint8_t byte : mac) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::array<std::uint8_t, kDiscoveryRequestSize> DiscoveryRequest() {
    std::array<std::uint8_t, kDiscoveryRequestSize> request{};
    [[maybe_unused]] const std::size_t size = frame::BuildFrame(CmdDiscover, {}, request);
    assert(size == request.size());
    return request;
}

std::optional<Mac> DiscoveryAnswerMac(std::span<const std::uint8_t> answerData) {
    const auto bytes = ByteReader(answerData).Bytes(kAnswerMacField);
    if (!bytes) {
        return std::nullopt;
    }
    return MacFrom(*bytes);
}

std::array<std::uint8_t, kServerAddressDataSize> BuildServerAddressData(const ServerAddressFields& fields) {
    std::array<std::uint8_t, kServerAddressDataSize> data{};
    ByteWriter out(data);
    out.U8(server_field::kLead.offset, kServerAddressLead)
        .Be16(server_field::kPort.offset, fields.port)
        .Text(server_field::kAddress, fields.address)
        .Bytes(server_field::kMac, fields.mac);
    assert(out.ok());  // the layout fits its data, as checked above
    return data;
}

std::array<std::uint8_t, kClientAddressDataSize> BuildClientAddressData(const ClientAddressFields& fields) {
    std::array<std::uint8_t, kClientAddressDataSize> data{};
    ByteWriter out(data);
    out.Text(client_field::kAddress, fields.address)
        .Be16(client_field::kPort.offset, fields.port)
        .Text(client_field::kGateway, fields.gateway)
        .Text(client_field::kMask, fields.mask)
        .Bytes(client_field::kMac, fields.mac);
    assert(out.ok());
    return data;
}

std::array<std::uint8_t, kModeDataSize> BuildModeData(TerminalMode mode) {
    std::array<std::uint8_t, kModeDataSize> data{};
    ByteWriter out(data);
    out.U8(kModeField.offset, static_cast<std::uint8_t>(mode));
    assert(out.ok());
    return data;
}

Parsed<ServerAddressFields> ParseServerAddressData(std::span<const std::uint8_t> data) {
    if (data.size() != kServerAddressDataSize) {
        return Failed<ServerAddressFields>(DataError::WrongSize);
    }
    const ByteReader in(data);
    const auto port = in.Be16(server_field::kPort.offset);
    auto address = in.Text(server_field::kAddress);
    const auto mac = in.Bytes(server_field::kMac);
    if (!port || !address || !mac) {
        return Failed<ServerAddressFields>(DataError::WrongSize);
    }
    return {ServerAddressFields{*port, std::move(*address), MacFrom(*mac)}, DataError::None};
}

Parsed<ClientAddressFields> ParseClientAddressData(std::span<const std::uint8_t> data) {
    if (data.size() != kClientAddressDataSize) {
        return Failed<ClientAddressFields>(DataError::WrongSize);
    }
    const ByteReader in(data);
    auto address = in.Text(client_field::kAddress);
    const auto port = in.Be16(client_field::kPort.offset);
    auto gateway = in.Text(client_field::kGateway);
    auto mask = in.Text(client_field::kMask);
    const auto mac = in.Bytes(client_field::kMac);
    if (!address || !port || !gateway || !mask || !mac) {
        return Failed<ClientAddressFields>(DataError::WrongSize);
    }
    return {ClientAddressFields{std::move(*address), *port, std::move(*gateway), std::move(*mask), MacFrom(*mac)},
            DataError::None};
}

Parsed<TerminalMode> ParseModeData(std::span<const std::uint8_t> data) {
    const ByteReader in(data);
    const auto value = in.U8(kModeField.offset);
    if (data.size() != kModeDataSize || !value) {
        return Failed<TerminalMode>(DataError::WrongSize);
    }
    if (*value > static_cast<std::uint8_t>(TerminalMode::Server)) {
        return Failed<TerminalMode>(DataError::UnknownMode);
    }
    return {static_cast<TerminalMode>(*value), DataError::None};
}

}  // namespace ostrabel::wire
