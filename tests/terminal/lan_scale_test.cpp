// A full LAN: 250 terminals start, all answer one search, and nothing of them
// is left afterwards.
#include <signal.h>

#include <cerrno>
#include <set>

#include "lan_fixture.h"

namespace ostrabel::test {
namespace {

// Keeps the lines of `ip netns list` that begin with the id and a dash; the dash keeps an id such
// as "ab1" from also matching "ab12-x". The result is empty when none match.
std::string NamespacesOf(const std::string& id) {
    std::string list;
    EXPECT_EQ(RunProgram({"/usr/bin/env", "ip", "netns", "list"}, &list), 0);
    std::string ours;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        // A last line without a newline ends at the end of the list; start then becomes size + 1
        // and the loop stops.
        if (end == std::string::npos) {
            end = list.size();
        }
        const std::string line = list.substr(start, end - start);
        if (line.rfind(id + "-", 0) == 0) {
            ours += line + "\n";
        }
        start = end + 1;
    }
    return ours;
}

TEST(LanScale, TwoHundredFiftyTerminalsAnswerOneSearchAndLeaveNothing) {
    auto lan = std::make_unique<VirtualLan>(250);
    const std::string id = lan->id();
    pid_t pid = 0;
    {
        lan->EnterPc();
        UdpPeer pc(*lan, lan->pcNamespace());
        pc.IgnoreSender(lan->pcAddress());
        SimulatedTerminals terminals(*lan);
        pid = terminals.pid();
        // Binding 250 sockets takes milliseconds; seconds would be a fault.
        EXPECT_LT(terminals.named("ready").at(0).tMs, 5000.0);

        pc.Broadcast(kSearch);
        const auto answers = pc.Receive(250, 20s);
        ASSERT_EQ(answers.size(), 250u);
        std::set<std::string> hosts;
        std::set<Bytes> macs;
        for (const auto& a : answers) {
            hosts.insert(a.sender());
            ASSERT_EQ(a.bytes.size(), 38u);
            macs.insert(Bytes(a.bytes.begin() + 10, a.bytes.begin() + 16));
        }
        EXPECT_EQ(hosts.size(), 250u);
        EXPECT_EQ(macs.size(), 250u);
        EXPECT_EQ(macs.count(SimulatedTerminals::macBytes(250)), 1u);
        EXPECT_EQ(terminals.received().size(), 250u);
        EXPECT_EQ(terminals.Stop(), 0);
    }
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH) << "the terminal process is gone";
    EXPECT_NE(NamespacesOf(id), "");
    lan.reset();
    EXPECT_EQ(NamespacesOf(id), "") << "no namespace of the LAN is left";
}

}  // namespace
}  // namespace ostrabel::test
