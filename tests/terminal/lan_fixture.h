// What the LAN tests share: a virtual LAN with the test thread inside its PC
// host, the PC's socket, and the frames that the system sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame.h"
#include "pc_socket.h"
#include "simulated_terminal.h"
#include "virtual_lan.h"

namespace ostrabel::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

inline const Bytes kSearch = {0x55, 0x55, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x78, 0x79};

inline Bytes ModeCommand(std::uint8_t mode) { return frame::BuildFrame(0x79, Bytes{mode}); }

// An address as the program writes it: ASCII text, zero bytes after it.
inline void PutText(Bytes& data, std::size_t offset, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) data[offset + i] = static_cast<std::uint8_t>(text[i]);
}

inline Bytes ServerAddressCommand(std::uint16_t port, const std::string& address, const Bytes& mac) {
    Bytes data(57, 0);
    data[0] = 0x01;
    frame::WriteBe16(&data[1], port);
    PutText(data, 3, address);
    std::copy(mac.begin(), mac.end(), data.begin() + 51);
    return frame::BuildFrame(0x29, data);
}

inline Bytes ClientAddressCommand(const std::string& address, std::uint16_t port,
                                  const std::string& gateway, const std::string& mask,
                                  const Bytes& mac) {
    Bytes data(53, 0);
    PutText(data, 0, address);
    frame::WriteBe16(&data[15], port);
    PutText(data, 17, gateway);
    PutText(data, 32, mask);
    std::copy(mac.begin(), mac.end(), data.begin() + 47);
    return frame::BuildFrame(0x6E, data);
}

// The data bytes of the single valid frame that `datagram` holds.
inline Bytes FrameData(const Bytes& datagram) {
    return Bytes(datagram.begin() + 10, datagram.end() - 1);
}

class LanTest : public ::testing::Test {
protected:
    explicit LanTest(int terminals = 3) : lan_(terminals) {
        lan_.enterPc();
        pc_ = std::make_unique<PcSocket>();
    }

    // The answers to `request` that `count` terminals send, as the PC hears them.
    std::vector<Datagram> ask(const Bytes& request, std::size_t count) {
        pc_->broadcast(request);
        return pc_->receive(count, 5s);
    }
    // Nothing more arrives for a while: a generous bound for "never".
    bool quiet() { return !pc_->receive(300ms).has_value(); }

    VirtualLan lan_;
    std::unique_ptr<PcSocket> pc_;
};

}  // namespace ostrabel::test
