// How the terminal program's command line numbers its terminals: the number
// names a terminal in the events and makes its MAC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knobs.h"

namespace ostrabel::terminal {
namespace {

// Terminals made by --prefix come before those named by --terminal, whatever the order of the
// options. A terminal without index=N takes its position in that joint list as its number: after a
// and b,index=9, the third terminal c gets 3 and not 10.
TEST(TerminalCommandLine, NumbersThePrefixTerminalsFirst) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, int>> terminals;  // namespace, index
    };
    // In the second case p-t4 stands first on the command line and has no index, yet it becomes
    // number 4 because the three prefix terminals are counted before it.
    const std::vector<Case> cases = {
        {{"--prefix", "p-t", "--count", "3", "--terminal", "p-t4,index=4,silent=commands"},
         {{"p-t1", 1}, {"p-t2", 2}, {"p-t3", 3}, {"p-t4", 4}}},
        {{"--terminal", "p-t4", "--prefix", "p-t", "--count", "3"},
         {{"p-t1", 1}, {"p-t2", 2}, {"p-t3", 3}, {"p-t4", 4}}},
        {{"--terminal", "a", "--terminal", "b,index=9", "--terminal", "c"}, {{"a", 1}, {"b", 9}, {"c", 3}}},
    };
    for (const Case& c : cases) {
        const auto config = ParseCommandLine(c.args);
        ASSERT_TRUE(config);
        std::vector<std::pair<std::string, int>> got;
        for (const TerminalSetup& t : config->terminals) {
            got.emplace_back(t.ns, t.index);
        }
        EXPECT_EQ(got, c.terminals) << c.args.front() << " " << c.args[1];
    }
    // back() is x, again because the prefix terminals come first. It has no knobs of its own and
    // so keeps the default.
    EXPECT_EQ(ParseCommandLine({"--prefix", "p-t", "--count", "3", "--terminal", "x"})->terminals.back().knobs.silent,
              Silence::None);

    try {
        // --prefix has already given the index 2 to p-t2. The clash shows without any addresses,
        // so the parser itself throws.
        ParseCommandLine({"--prefix", "p-t", "--count", "3", "--terminal", "x,index=2"});
        ADD_FAILURE() << "two terminals with the index 2";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "terminals p-t2 and x share the index 2 (give one of them another index=N)");
    }
}

// A crowd's terminals are made from the addresses found on its eth0: in
// ascending order, numbered after every terminal before them unless the crowd
// says index=K, with the crowd's knobs over the defaults and each address's
// own over those.
TEST(TerminalCommandLine, NumbersCrowdTerminalsByAddressAndLayersTheirKnobs) {
    const std::uint32_t a1 = 0xC6121001, a2 = 0xC6121002, a3 = 0xC6121003;  // 198.18.16.1-3
    const std::uint32_t b1 = 0xC6131001;                                    // 198.19.16.1
    // The two prefix terminals use up 1 and 2, so p-c1 starts at 3. The last option names an
    // address instead of a namespace: it adds no terminal but sets knobs for the crowd terminal
    // that has this address.
    const auto config =
        ParseCommandLine({"--delay", "5", "--prefix", "p-t", "--count", "2", "--crowd", "p-c1,silent=commands",
                          "--crowd", "p-c2,index=100", "--terminal", "198.18.16.2,silent=none,status=9"});
    ASSERT_TRUE(config);
    // The kernel lists a crowd's addresses in any order.
    const auto crowd = ExpandCrowds(*config, {{a3, a1, a2}, {b1}});
    struct Want {
        std::string ns;
        std::uint32_t address;
        int index;
        Silence silent;
        int status;
    };
    // a2 shows all the layers: delay 5 from the defaults, the crowd's silent=commands undone by
    // its own silent=none, and its own status 9. Its neighbours keep the crowd's silence and the
    // default status 8.
    const std::vector<Want> want = {{"p-c1", a1, 3, Silence::Commands, 8},
                                    {"p-c1", a2, 4, Silence::None, 9},
                                    {"p-c1", a3, 5, Silence::Commands, 8},
                                    {"p-c2", b1, 100, Silence::None, 8}};
    // Stops the test here on a wrong count, since the loop indexes crowd by the size of want.
    ASSERT_EQ(crowd.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(crowd[i].ns, want[i].ns) << i;
        EXPECT_EQ(crowd[i].address, want[i].address) << i;
        EXPECT_EQ(crowd[i].index, want[i].index) << i;
        EXPECT_EQ(crowd[i].knobs.silent, want[i].silent) << i;
        EXPECT_EQ(crowd[i].knobs.status, want[i].status) << i;
        EXPECT_EQ(crowd[i].knobs.delayMs, 5) << i;
    }
    // A second crowd without index=K follows the first.
    const auto two = ParseCommandLine({"--crowd", "c1", "--crowd", "c2"});
    const auto numbered = ExpandCrowds(*two, {{a1, a2}, {b1}});
    // a1 and a2 take 1 and 2, so b1 gets 3.
    EXPECT_EQ(numbered.back().index, 3);
}

// These mistakes show only once the addresses are known, so ParseCommandLine has to accept every
// command line here and ExpandCrowds has to throw.
TEST(TerminalCommandLine, RefusesCrowdTerminalsThatCannotBeTold) {
    const std::uint32_t a1 = 0xC6121001, a2 = 0xC6121002;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::vector<std::uint32_t>> addresses;
        std::string message;
    };
    // Two cases turn on counting. A crowd from index=1 with two addresses reaches 2, which t1
    // already has; one from index=65535 would need 65536 for its second address.
    const std::vector<Case> cases = {
        {{"--crowd", "c1", "--terminal", "198.18.16.9,silent=all"},
         {{a1, a2}},
         "terminal 198.18.16.9: no crowd has this address on its eth0"},
        {{"--crowd", "c1", "--crowd", "c2"},
         {{a1}, {a1, a2}},
         "terminal 198.18.16.1 is an address of the crowds c1 and c2"},
        {{"--terminal", "t1,index=2", "--crowd", "c1,index=1"},
         {{a1, a2}},
         "terminal t1 and terminal 198.18.16.2 of crowd c1 share the index 2"},
        {{"--crowd", "c1,index=65535"}, {{a1, a2}}, "pass the highest index, 65535"},
        {{"--crowd", "c1"}, {{}}, "crowd c1: eth0 has no IPv4 address"},
    };
    for (const Case& c : cases) {
        const auto config = ParseCommandLine(c.args);
        ASSERT_TRUE(config);
        try {
            ExpandCrowds(*config, c.addresses);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const UsageError& e) {
            // Compares a part only, so the full message may say more than the table does.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace ostrabel::terminal
