// How the terminal program's command line numbers its terminals: the number
// names a terminal in the events and makes its MAC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "knobs.h"

namespace ostrabel::terminal {
namespace {

TEST(TerminalCommandLine, NumbersThePrefixTerminalsFirst) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::pair<std::string, int>> terminals;  // namespace, index
    };
    const std::vector<Case> cases = {
        {{"--prefix", "p-t", "--count", "3", "--terminal", "p-t4,index=4,silent=commands"},
         {{"p-t1", 1}, {"p-t2", 2}, {"p-t3", 3}, {"p-t4", 4}}},
        {{"--terminal", "p-t4", "--prefix", "p-t", "--count", "3"},
         {{"p-t1", 1}, {"p-t2", 2}, {"p-t3", 3}, {"p-t4", 4}}},
        {{"--terminal", "a", "--terminal", "b,index=9", "--terminal", "c"},
         {{"a", 1}, {"b", 9}, {"c", 3}}},
    };
    for (const Case& c : cases) {
        const auto config = ParseCommandLine(c.args);
        ASSERT_TRUE(config);
        std::vector<std::pair<std::string, int>> got;
        for (const TerminalSetup& t : config->terminals) got.emplace_back(t.ns, t.index);
        EXPECT_EQ(got, c.terminals) << c.args.front() << " " << c.args[1];
    }
    EXPECT_EQ(ParseCommandLine({"--prefix", "p-t", "--count", "3", "--terminal", "x"})
                  ->terminals.back().knobs.silent,
              Silence::None);

    try {
        ParseCommandLine({"--prefix", "p-t", "--count", "3", "--terminal", "x,index=2"});
        ADD_FAILURE() << "two terminals with the index 2";
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "terminals p-t2 and x share the index 2 (give one of them another index=N)");
    }
}

}  // namespace
}  // namespace ostrabel::terminal
