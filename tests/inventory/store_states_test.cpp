// What the store remembers between searches and commands: the states of a
// search's terminals, the missing ones, the history and the settings last
// accepted, its bounds and its migrations, on real SQLite files.
#include <gtest/gtest.h>

#include "inventory_test_support.h"
#include "store.h"

namespace ostrabel::inventory {
namespace {

using test::kEth0;
using test::kEth1;
using test::MacOf;
using test::RunOf;
using test::Search;
using test::TempFolder;
using test::Terminal;

class StoreTest : public ::testing::Test {
protected:
    std::unique_ptr<Store> open(const StoreBounds& bounds = {}) {
        return Store::OpenForWriting(folder.file("inventory.sqlite"), {.bounds = bounds});
    }
    SearchOutcome search(Store& store, std::int64_t timeMs, std::vector<SeenTerminal> terminals,
                         std::vector<Network> searched = {kEth0}) {
        const auto run = store.beginRun(RunOf("search", {}, timeMs));
        auto outcome = store.recordSearch(run, Search(timeMs, std::move(terminals), std::move(searched)));
        store.endRun(run, 0);
        return outcome;
    }
    const TerminalRow* row(const std::vector<TerminalRow>& rows, int n) {
        for (const auto& r : rows) {
            if (r.mac == MacOf(n)) {
                return &r;
            }
        }
        return nullptr;
    }
    TempFolder folder;
};

std::vector<std::string> States(const SearchOutcome& outcome) {
    std::vector<std::string> states;
    for (const auto& verdict : outcome.verdicts) {
        states.push_back(std::string(StateName(verdict.state)) +
                         (verdict.previousAddress.empty() ? "" : " from " + verdict.previousAddress));
    }
    return states;
}

TEST_F(StoreTest, ASecondSearchTellsKnownMovedNewAndMissingTerminalsAgainstTheFirst) {
    auto store = open();
    const auto first =
        search(*store, 1000, {Terminal(1, "198.18.1.1"), Terminal(2, "198.18.1.2"), Terminal(3, "198.18.1.3")});
    EXPECT_EQ(States(first), (std::vector<std::string>{"new", "new", "new"}));
    EXPECT_EQ(first.missing, 0u);

    // Terminal 2 took another address behind the tool's back, 3 stopped, 4 came.
    const auto second =
        search(*store, 2000, {Terminal(1, "198.18.1.1"), Terminal(2, "198.18.2.2"), Terminal(4, "198.18.1.4")});
    EXPECT_EQ(States(second), (std::vector<std::string>{"known", "moved from 198.18.1.2", "new"}));
    EXPECT_EQ(second.missing, 1u);

    const auto rows = store->terminals();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(row(rows, 1)->present);
    EXPECT_EQ(row(rows, 2)->address, "198.18.2.2");
    EXPECT_FALSE(row(rows, 3)->present);
    EXPECT_EQ(row(rows, 3)->lastSeenMs, 1000);
    EXPECT_EQ(row(rows, 1)->firstSeenMs, 1000);
    EXPECT_EQ(row(rows, 1)->lastSeenMs, 2000);
    EXPECT_EQ(row(rows, 1)->searches, 2);
    EXPECT_EQ(row(rows, 4)->searches, 1);
    // By address within the network: .1.1, .1.3, .1.4, .2.2.
    EXPECT_EQ(rows[0].mac, MacOf(1));
    EXPECT_EQ(rows[3].mac, MacOf(2));

    // A third search that hears terminal 3 again: known, and no one missing
    // but the ones that did not answer this time.
    const auto third = search(*store, 3000, {Terminal(3, "198.18.1.3")});
    EXPECT_EQ(States(third), (std::vector<std::string>{"known"}));
    EXPECT_EQ(third.missing, 3u);
}

TEST_F(StoreTest, OnlyTheSearchedNetworksCountTheirSilentTerminalsAsMissing) {
    auto store = open();
    search(*store, 1000, {Terminal(1, "198.18.1.1"), Terminal(2, "198.19.1.2", kEth1)}, {kEth0, kEth1});
    // A search by eth1 alone says nothing about eth0's terminals.
    const auto byEth1 = search(*store, 2000, {}, {kEth1});
    EXPECT_EQ(byEth1.missing, 1u);
    const auto rows = store->terminals();
    EXPECT_TRUE(row(rows, 1)->present);
    EXPECT_FALSE(row(rows, 2)->present);
}

TEST_F(StoreTest, ATerminalHeardOnAnotherNetworkMovedThereAndIsNotMissingOnTheOld) {
    auto store = open();
    search(*store, 1000, {Terminal(1, "198.18.1.1")}, {kEth0, kEth1});
    const auto second = search(*store, 2000, {Terminal(1, "198.19.1.1", kEth1)}, {kEth0, kEth1});
    EXPECT_EQ(States(second), (std::vector<std::string>{"moved from 198.18.1.1"}));
    EXPECT_EQ(second.missing, 0u);
    const auto rows = store->terminals();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].network, kEth1);
    EXPECT_EQ(rows[0].firstSeenMs, 1000);
}

TEST_F(StoreTest, AMacThatAnswersFromTwoAddressesIsJudgedAgainstWhatWasKnownBefore) {
    auto store = open();
    search(*store, 1000, {Terminal(1, "198.18.1.1")});
    const auto shared = search(*store, 2000, {Terminal(1, "198.18.1.9"), Terminal(1, "198.18.1.1")});
    EXPECT_EQ(States(shared), (std::vector<std::string>{"moved from 198.18.1.1", "known"}));
    // The address it had stays; the next search with it alone is known again.
    EXPECT_EQ(store->terminals().at(0).address, "198.18.1.1");
    EXPECT_EQ(States(search(*store, 3000, {Terminal(1, "198.18.1.1")})), (std::vector<std::string>{"known"}));
}

TEST_F(StoreTest, TheHistoryIsNewestFirstWithItsRunAndTheSettingsLastAcceptedComeOnlyFromAcceptance) {
    auto store = open();
    search(*store, 1000, {Terminal(1, "198.18.1.1"), Terminal(2, "198.18.1.2")});

    const auto run = store->beginRun(RunOf("set-client", {"--mac", "024F53000001", "--address", "198.18.2.1"}, 2000));
    const ChangeRecord moved =
        test::Change(2100, "set-client", MacOf(1), {"198.18.2.1", 5020, "198.18.0.1", "255.254.0.0", {}}, "accepted", 8,
                     "moved, answers from 198.18.2.1", Terminal(1, "198.18.2.1"));
    store->recordChange(run, moved);
    store->endRun(run, 0);

    const auto refusedRun = store->beginRun(RunOf("set-server", {}, 3000));
    store->recordChange(refusedRun,
                        test::Change(3100, "set-server", MacOf(1), {"198.18.0.9", 6000, {}, {}, {}}, "refused", 3));
    // Two answers that say otherwise, the first with 8: neither counts.
    store->recordChange(refusedRun, test::Change(3150, "set-server", MacOf(1), {"198.18.0.7", 6000, {}, {}, {}},
                                                 "contradicting answers", 8));
    store->recordChange(refusedRun,
                        test::Change(3200, "set-server", MacOf(2), {"198.18.0.9", 6000, {}, {}, {}}, "accepted", 8));
    store->endRun(refusedRun, 1);
    const auto modeRun = store->beginRun(RunOf("set-mode", {"server"}, 4000));
    store->recordChange(modeRun, test::Change(4100, "set-mode", MacOf(1), {{}, {}, {}, {}, "server"}, "accepted", 8));
    // Killed before its end: no exit code.

    const auto all = store->history(std::nullopt);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].command, "set-mode");
    EXPECT_FALSE(all[0].exitCode.has_value());
    EXPECT_EQ(all[4].command, "set-client");
    EXPECT_EQ(all[4].verify, "moved, answers from 198.18.2.1");
    EXPECT_EQ(all[4].values.gateway, "198.18.0.1");
    EXPECT_EQ(all[4].arguments, R"(["--mac","024F53000001","--address","198.18.2.1"])");
    EXPECT_EQ(all[4].user, "tester");
    EXPECT_EQ(all[4].exitCode, 0);
    EXPECT_EQ(all[1].exitCode, 1);

    const auto ofTwo = store->history(MacOf(2));
    ASSERT_EQ(ofTwo.size(), 1u);
    EXPECT_EQ(ofTwo[0].result, "accepted");

    // Neither the refused nor the contradicted set-server is a setting of
    // terminal 1.
    const auto settings = store->acceptedSettings();
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].mac, MacOf(1));
    ASSERT_TRUE(settings[0].client);
    EXPECT_EQ(settings[0].client->values.address, "198.18.2.1");
    EXPECT_FALSE(settings[0].server);
    EXPECT_EQ(settings[0].mode->values.mode, "server");
    EXPECT_EQ(settings[1].server->values.port, 6000);

    // The list names each terminal's last change; the change's search saw
    // terminal 1 at its new address, so the next search finds it known.
    const auto rows = store->terminals();
    EXPECT_EQ(row(rows, 1)->lastChange->command, "set-mode");
    EXPECT_EQ(row(rows, 2)->lastChange->result, "accepted");
    EXPECT_EQ(States(search(*store, 5000, {Terminal(1, "198.18.2.1"), Terminal(2, "198.18.1.2")})),
              (std::vector<std::string>{"known", "known"}));
}

TEST_F(StoreTest, ForgettingATerminalDropsItsRowsAndSettingsAndKeepsItsHistory) {
    auto store = open();
    search(*store, 1000, {Terminal(1, "198.18.1.1"), Terminal(2, "198.18.1.2")});
    const auto run = store->beginRun(RunOf("set-server"));
    store->recordChange(run,
                        test::Change(1100, "set-server", MacOf(1), {"198.18.0.9", 6000, {}, {}, {}}, "accepted", 8));
    EXPECT_EQ(store->forget(MacOf(1)), 1u);
    EXPECT_EQ(store->forget(MacOf(7)), 0u);
    ASSERT_EQ(store->terminals().size(), 1u);
    EXPECT_TRUE(store->acceptedSettings().empty());
    EXPECT_EQ(store->history(MacOf(1)).size(), 1u);
    // Heard again, it is new.
    EXPECT_EQ(States(search(*store, 2000, {Terminal(1, "198.18.1.1")})), (std::vector<std::string>{"new"}));
}

TEST_F(StoreTest, AFloodOfFreshMacsPushesOutTheTerminalsSeenOnceBeforeTheRegularOnes) {
    const StoreBounds bounds{.terminalsPerSearch = 300, .terminals = 400, .changes = 5, .runs = 3, .searches = 4};
    auto store = open(bounds);
    std::vector<SeenTerminal> regular;
    for (int n = 1; n <= 100; ++n) {
        regular.push_back(Terminal(n, "198.18.1." + std::to_string(n)));
    }
    search(*store, 1000, regular);
    search(*store, 2000, regular);
    // Three floods of 350 fresh MACs each, of which a search records 300.
    for (int flood = 0; flood < 3; ++flood) {
        auto terminals = regular;
        for (int k = 0; k < 350; ++k) {
            terminals.push_back(Terminal(1000 + flood * 1000 + k, "198.18.9." + std::to_string(1 + k % 250)));
        }
        const auto outcome = search(*store, 3000 + flood * 1000, terminals);
        EXPECT_EQ(outcome.notRecorded, 150u);
    }
    const auto rows = store->terminals();
    EXPECT_EQ(rows.size(), 400u);
    for (int n = 1; n <= 100; ++n) {
        ASSERT_NE(row(rows, n), nullptr) << "regular terminal " << n << " was pushed out";
    }
    // The last flood's terminals are the ones kept beside them.
    EXPECT_NE(row(rows, 3000), nullptr);
    EXPECT_EQ(row(rows, 1000), nullptr);

    // The history keeps its newest `changes`, the runs theirs and those
    // that a kept change names, the searches their newest.
    const auto run = store->beginRun(RunOf("set-server"));
    for (int k = 0; k < 9; ++k) {
        store->recordChange(
            run, test::Change(10000 + k, "set-server", MacOf(1), {"198.18.0.9", 6000 + k, {}, {}, {}}, "accepted", 8));
    }
    const auto history = store->history(std::nullopt);
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history.front().values.port, 6008);
    for (int k = 0; k < 5; ++k) {
        store->beginRun(RunOf("search"));
    }
    const std::string path = folder.file("inventory.sqlite");
    EXPECT_EQ(test::Sql(path, "SELECT count(*) FROM search"), "4");
    EXPECT_EQ(test::Sql(path, "SELECT count(*) FROM run WHERE id NOT IN (SELECT run FROM search)"), "4");
}

// What a program of schema version 1 made.
const std::vector<Migration> kVersion1 = {Migrations().at(0)};

TEST_F(StoreTest, AStoreOfEachEarlierVersionIsBroughtUpToDateKeepingWhatItHolds) {
    const std::string path = folder.file("inventory.sqlite");
    {
        auto old = Store::OpenForWriting(path, {.migrations = &kVersion1});
        search(*old, 1000, {Terminal(1, "198.18.1.1")});
    }
    ASSERT_EQ(test::Sql(path, "PRAGMA user_version"), "1");
    const std::string indexes =
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'terminal_by_network'";
    ASSERT_EQ(test::Sql(path, indexes), "1");

    // Reading alone never migrates.
    try {
        Store::OpenForReading(path);
        FAIL() << "an older store was read as a current one";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), FaultKind::OlderSchema) << error.what();
    }
    const int current = static_cast<int>(Migrations().size());
    auto store = Store::OpenForWriting(path);
    EXPECT_EQ(store->schemaVersion(), current);
    EXPECT_EQ(test::Sql(path, "PRAGMA user_version"), std::to_string(current));
    EXPECT_EQ(test::Sql(path, indexes), "0");
    EXPECT_EQ(States(search(*store, 2000, {Terminal(1, "198.18.1.1")})), (std::vector<std::string>{"known"}));
    // A new store is made by every migration from the first, and a program
    // that knows fewer refuses it.
    const std::string fresh = folder.file("fresh.sqlite");
    EXPECT_EQ(Store::OpenForWriting(fresh)->schemaVersion(), current);
    EXPECT_EQ(test::Sql(fresh, indexes), "0");
    try {
        Store::OpenForWriting(fresh, {.migrations = &kVersion1});
        FAIL() << "a program of version 1 wrote a store of version " << current;
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), FaultKind::NewerSchema) << error.what();
    }
}

}  // namespace
}  // namespace ostrabel::inventory
