// The PC's own addresses change while the link listens: an address that the
// PC gives up and another host takes is heard from at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "link_faults.h"

namespace ostrabel::test {
namespace {

int Ip(const std::string& ns, const std::string& verb, const std::string& address) {
    return RunProgram({"/usr/bin/env", "ip", "-n", ns, "address", verb, address + "/15", "dev", "eth0"});
}

const std::uint8_t kModeServer = 1;

// A wait far longer than the test may take: the answer must not depend on
// the receive thread waking for some other reason.
constexpr std::int32_t kLongWaitMs = 20000;

TEST(OwnAddresses, AnAddressThePcGaveUpIsHeardFromAtOnceWhenAnotherHostTakesIt) {
    VirtualLan& lan = Lan(2);
    RequireTestNamespace();
    const std::string moving = "198.18.9.9";
    ASSERT_EQ(Ip(lan.pcNamespace(), "add", moving), 0);
    ListeningLink link;
    ASSERT_EQ(SetWaitTime(kLongWaitMs), 0);
    // The link has the PC's addresses, the moving one among them; the PC
    // then gives it up, and terminal host 1 takes it.
    owner_loop::RunFor(200ms);
    ASSERT_EQ(Ip(lan.pcNamespace(), "del", moving), 0);
    ASSERT_EQ(Ip(lan.terminalNamespace(1), "add", moving), 0);
    const auto listener = TerminalPeer(2);
    UdpPeer impostor(lan, lan.terminalNamespace(1), 0, moving);
    std::thread answering([&] {
        if (const auto command = listener->receive(5s)) {
            impostor.sendTo(lan.pcAddress(), kLinkPort, Reply(command->bytes[9], 0x08));
        }
    });
    EXPECT_EQ(SendCommand(CmdSetMode, &kModeServer, 1, nullptr, 0), StatusSuccess)
        << "the answer from " << moving << " was dropped as one of the PC's own";
    answering.join();
    Ip(lan.terminalNamespace(1), "del", moving);
}

}  // namespace
}  // namespace ostrabel::test
