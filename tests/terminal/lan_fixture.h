// What the LAN tests share: a virtual LAN with the test thread inside its PC
// host, the PC's socket on port 5002, and the frames that the system sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "common.h"
#include "wire/frame.h"
#include "simulated_terminal.h"
#include "udp_peer.h"
#include "virtual_lan.h"
#include "wire/wire.h"

namespace ostrabel::test {

// The mode byte as it stands, so that tests can send values no program sends.
inline Bytes ModeCommand(std::uint8_t mode) { return frame::BuildFrame(CmdSetMode, Bytes{mode}); }

// The six bytes of a MAC address given as a byte list.
inline wire::Mac MacOf(const Bytes& bytes) {
    EXPECT_EQ(bytes.size(), wire::Mac{}.size());
    wire::Mac mac{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), mac.size()), mac.begin());
    return mac;
}

// The address commands as the program sends them.
inline Bytes ServerAddressCommand(std::uint16_t port, const std::string& address, const Bytes& mac) {
    return frame::BuildFrame(CmdSetServerAddress, wire::BuildServerAddressData({port, address, MacOf(mac)}));
}

inline Bytes ClientAddressCommand(const std::string& address, std::uint16_t port, const std::string& gateway,
                                  const std::string& mask, const Bytes& mac) {
    return frame::BuildFrame(CmdSetClientAddress,
                             wire::BuildClientAddressData({address, port, gateway, mask, MacOf(mac)}));
}

// The data bytes of the single valid frame that `datagram` holds.
inline Bytes FrameData(const Bytes& datagram) { return Bytes(datagram.begin() + 10, datagram.end() - 1); }

class LanTest : public ::testing::Test {
protected:
    explicit LanTest(int terminals = 3) : lan_(terminals) {
        lan_.EnterPc();
        pc_ = std::make_unique<UdpPeer>(lan_, lan_.pcNamespace());
        pc_->IgnoreSender(lan_.pcAddress());
    }

    // The answers to `request` that `count` terminals send, as the PC hears them.
    std::vector<Datagram> Ask(const Bytes& request, std::size_t count) {
        pc_->Broadcast(request);
        return pc_->Receive(count, 5s);
    }
    // Nothing more arrives for a while: a generous bound for "never".
    bool Quiet() { return !pc_->Receive(300ms).has_value(); }

    VirtualLan lan_;
    std::unique_ptr<UdpPeer> pc_;
};

}  // namespace ostrabel::test
