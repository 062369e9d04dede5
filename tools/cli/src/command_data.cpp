#include "command_data.h"

#include <algorithm>

#include "frame.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::cli {
namespace {

// Copies the text into its field; the field has been zero-filled, so the bytes
// after a shorter text stay 0x00.  A longer text is cut at the field's end.
template <std::size_t N>
void PutText(std::array<std::uint8_t, N>& data, std::size_t offset, std::size_t width, std::string_view text) {
    const std::size_t count = std::min(width, text.size());
    std::copy_n(text.begin(), count, data.begin() + static_cast<std::ptrdiff_t>(offset));
}

template <std::size_t N>
void PutMac(std::array<std::uint8_t, N>& data, std::size_t offset, const Mac& mac) {
    std::copy(mac.begin(), mac.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::array<std::uint8_t, kServerAddressDataSize> BuildServerAddressData(std::string_view address,
                                                                        std::uint16_t port,
                                                                        const Mac& mac) {
    std::array<std::uint8_t, kServerAddressDataSize> data{};
    data[0] = 0x01;
    frame::WriteBe16(data.data() + 1, port);
    PutText(data, 3, 48, address);
    PutMac(data, 51, mac);
    return data;
}

std::array<std::uint8_t, kClientAddressDataSize> BuildClientAddressData(std::string_view address,
                                                                        std::uint16_t port,
                                                                        std::string_view gateway,
                                                                        std::string_view mask,
                                                                        const Mac& mac) {
    std::array<std::uint8_t, kClientAddressDataSize> data{};
    PutText(data, 0, 15, address);
    frame::WriteBe16(data.data() + 15, port);
    PutText(data, 17, 15, gateway);
    PutText(data, 32, 15, mask);
    PutMac(data, 47, mac);
    return data;
}

std::array<std::uint8_t, 1> BuildModeData(TerminalMode mode) { return {static_cast<std::uint8_t>(mode)}; }

std::vector<std::uint8_t> BuildDiscoveryRequest() {
    return frame::BuildFrame(static_cast<std::uint8_t>(CmdDiscover), {});
}

}  // namespace ostrabel::cli
