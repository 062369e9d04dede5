#include "ops/value_checks.h"

#include "ops/echo_text.h"

namespace ostrabel::ops {
namespace {

// A mask is contiguous when its set bits are all high ones: inverted, it is
// one less than a power of two.
bool IsContiguousMask(std::uint32_t mask) {
    const std::uint32_t hostBits = ~mask;
    return (hostBits & (hostBits + 1u)) == 0;
}

// Why `address` cannot be a terminal's own address in a subnet with `mask`
// (a contiguous one), or an empty text when it can.
std::string WhyNotAnOwnAddress(std::uint32_t address, std::uint32_t mask) {
    if (address == 0) {
        return "0.0.0.0 means \"no address\", not a terminal's own";
    }
    if (address == 0xFFFFFFFFu) {
        return "255.255.255.255 is the broadcast address, not a terminal's own";
    }
    if ((address >> 24) == 127) {
        return "a loopback address (127.x.x.x) is not a terminal's own address on the LAN";
    }
    if ((address >> 28) == 0xE) {
        return "a multicast address (224.0.0.0 to 239.255.255.255) is not a terminal's own";
    }
    // In subnets of /30 and wider the host part of all ones is the subnet's
    // broadcast address; /31 and /32 have none.
    const std::uint32_t hostBits = ~mask;
    if (IsContiguousMask(mask) && hostBits >= 3 && (address & hostBits) == hostBits) {
        return "the broadcast address of its subnet (mask applied), not a terminal's own";
    }
    return {};
}

}  // namespace

std::vector<DoubtfulValue> DoubtfulValues(const ConfigCommand& command) {
    std::vector<DoubtfulValue> doubts;
    if (command.kind == CommandKind::SetMode) {
        return doubts;
    }
    if (command.kind == CommandKind::SetClient) {
        const std::uint32_t mask = Ipv4Value(command.mask);
        if (const std::string why = WhyNotAnOwnAddress(Ipv4Value(command.address), mask); !why.empty()) {
            doubts.push_back({"address", Quoted(command.address) + ": " + why});
        }
    }
    if (command.port == 0) {
        doubts.push_back({"port", "port 0 is no port that anything can be reached on (a port number from 1 to 65535)"});
    }
    if (command.kind == CommandKind::SetClient && !IsContiguousMask(Ipv4Value(command.mask))) {
        doubts.push_back({"mask", Quoted(command.mask) +
                                      " is not a subnet mask: its one bits must come first, without a gap "
                                      "(such as 255.255.255.0)"});
    }
    return doubts;
}

}  // namespace ostrabel::ops
