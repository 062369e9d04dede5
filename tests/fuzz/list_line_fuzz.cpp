// The program's handling of a record that the link lends to its discovery
// callback: the list line.  Whatever the record holds, the line is the
// address field less leading and trailing bytes 0 to 32, "[", the twelve hex
// digits of record bytes 31 to 36, "]"; at most 29 characters; and splitting
// it again gives back its parts when the address holds no "[".
//
// Input: a size selector byte (0: 1221, the record size; otherwise any other
// size, which must give no line), then the record's bytes (cut or zero-padded
// to 1221).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.h"
#include "fuzz_check.h"
#include "ostrabel/ostrabel.h"

namespace {

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

std::string TrimmedAddress(const std::uint8_t* record) {
    std::size_t first = 0;
    std::size_t last = RECORD_ADDRESS_SIZE;
    while (first < last && record[first] <= 32) {
        ++first;
    }
    while (last > first && record[last - 1] <= 32) {
        --last;
    }
    return std::string(reinterpret_cast<const char*>(record) + first, last - first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The record on the heap with its exact size, so that a read past its
    // end shows.
    const auto record = std::make_unique<std::uint8_t[]>(RECORD_SIZE);
    std::memcpy(record.get(), data + 1, std::min<std::size_t>(size - 1, RECORD_SIZE));

    const std::int32_t claimed = RECORD_SIZE + static_cast<std::int8_t>(data[0]);
    if (claimed != RECORD_SIZE) {
        FUZZ_CHECK(!ostrabel::config::ListLineFromRecord(record.get(), claimed).has_value());
        return 0;
    }
    FUZZ_CHECK(!ostrabel::config::ListLineFromRecord(nullptr, RECORD_SIZE).has_value());

    const auto line = ostrabel::config::ListLineFromRecord(record.get(), RECORD_SIZE);
    FUZZ_CHECK(line.has_value());
    const std::string ip = TrimmedAddress(record.get());
    const std::string mac = Hex(record.get() + 31, 6);
    FUZZ_CHECK(*line == ip + "[" + mac + "]");
    FUZZ_CHECK(line->size() <= 29);
    if (ip.find('[') == std::string::npos) {
        const auto parts = ostrabel::config::SplitListLine(*line);
        FUZZ_CHECK(parts.ip == ip);
        FUZZ_CHECK(parts.mac == mac);
    }
    return 0;
}
