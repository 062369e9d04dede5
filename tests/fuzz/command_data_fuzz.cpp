// The parsers of the commands' data and of a discovery answer's MAC address,
// over any bytes.  Each parser takes exactly its command's data size (and the
// mode command only 0 or 1); what it takes, the builder writes back byte for
// byte, but for the lead byte of the server command, which it does not
// examine, and the bytes behind a text's first zero byte, which the builder
// leaves zero.
//
// Input: the data of one command, run through every parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "wire/wire.h"

namespace {

using namespace ostrabel;

// The input with every text field cut at its first zero byte, as a builder
// writes it back.
std::vector<std::uint8_t> AsWrittenBack(std::span<const std::uint8_t> data, std::initializer_list<Field> texts) {
    std::vector<std::uint8_t> out(data.begin(), data.end());
    for (const Field& f : texts) {
        const auto begin = out.begin() + static_cast<std::ptrdiff_t>(f.offset);
        const auto end = begin + static_cast<std::ptrdiff_t>(f.width);
        std::fill(std::find(begin, end, std::uint8_t{0}), end, std::uint8_t{0});
    }
    return out;
}

bool IsFieldText(const std::string& text, const Field& field) {
    return text.size() <= field.width && text.find('\0') == std::string::npos;
}

void CheckServer(std::span<const std::uint8_t> data) {
    const auto parsed = wire::ParseServerAddressData(data);
    FUZZ_CHECK(parsed.value.has_value() == (data.size() == wire::kServerAddressDataSize));
    if (!parsed.value) {
        FUZZ_CHECK(parsed.error == wire::DataError::WrongSize);
        return;
    }
    FUZZ_CHECK(IsFieldText(parsed.value->address, wire::server_field::kAddress));
    const auto rebuilt = wire::BuildServerAddressData(*parsed.value);
    auto expected = AsWrittenBack(data, {wire::server_field::kAddress});
    expected[wire::server_field::kLead.offset] = wire::kServerAddressLead;
    FUZZ_CHECK(std::equal(rebuilt.begin(), rebuilt.end(), expected.begin(), expected.end()));
    FUZZ_CHECK(wire::ParseServerAddressData(rebuilt).value == parsed.value);
}

void CheckClient(std::span<const std::uint8_t> data) {
    const auto parsed = wire::ParseClientAddressData(data);
    FUZZ_CHECK(parsed.value.has_value() == (data.size() == wire::kClientAddressDataSize));
    if (!parsed.value) {
        FUZZ_CHECK(parsed.error == wire::DataError::WrongSize);
        return;
    }
    using namespace wire::client_field;
    FUZZ_CHECK(IsFieldText(parsed.value->address, kAddress));
    FUZZ_CHECK(IsFieldText(parsed.value->gateway, kGateway));
    FUZZ_CHECK(IsFieldText(parsed.value->mask, kMask));
    const auto rebuilt = wire::BuildClientAddressData(*parsed.value);
    const auto expected = AsWrittenBack(data, {kAddress, kGateway, kMask});
    FUZZ_CHECK(std::equal(rebuilt.begin(), rebuilt.end(), expected.begin(), expected.end()));
}

void CheckMode(std::span<const std::uint8_t> data) {
    const auto parsed = wire::ParseModeData(data);
    const bool rightSize = data.size() == wire::kModeDataSize;
    FUZZ_CHECK(parsed.value.has_value() == (rightSize && data[0] <= 1));
    if (!parsed.value) {
        FUZZ_CHECK(parsed.error == (rightSize ? wire::DataError::UnknownMode : wire::DataError::WrongSize));
        return;
    }
    FUZZ_CHECK(wire::BuildModeData(*parsed.value)[0] == data[0]);
}

void CheckAnswerMac(std::span<const std::uint8_t> data) {
    const auto mac = wire::DiscoveryAnswerMac(data);
    FUZZ_CHECK(mac.has_value() == (data.size() >= wire::kAnswerMacField.width));
    if (mac) {
        FUZZ_CHECK(std::equal(mac->begin(), mac->end(), data.begin()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of the exact size on the heap, so that a read past its end shows.
    const std::vector<std::uint8_t> bytes(data, data + size);
    CheckServer(bytes);
    CheckClient(bytes);
    CheckMode(bytes);
    CheckAnswerMac(bytes);
    return 0;
}
