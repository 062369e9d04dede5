// The store between processes: a writer killed at any moment leaves it sound
// and each search whole or absent, and readers read while a writer writes.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "child_process.h"
#include "inventory_test_support.h"
#include "store.h"

namespace ostrabel::inventory {
namespace {

using namespace std::chrono_literals;
using test::TempFolder;

// Each search that the store holds is whole: as many terminals name it as
// their last search as it says it heard.
void ExpectSoundAndWhole(const std::string& path) {
    const auto report = Store::OpenForReading(path)->check();
    ASSERT_TRUE(report.sound) << report.findings.front();
    EXPECT_EQ(test::Sql(path,
                        "SELECT count(*) FROM search s WHERE s.terminals <> "
                        "(SELECT count(*) FROM terminal t WHERE t.last_search = s.id) "
                        "AND s.id = (SELECT max(id) FROM search)"),
              "0");
    // A run is recorded when it begins: one killed before its search was
    // recorded has no search and no exit code, and a run that ended has both.
    EXPECT_EQ(
        test::Sql(path, "SELECT count(*) FROM run WHERE exit_code IS NOT NULL AND id NOT IN (SELECT run FROM search)"),
        "0");
}

TEST(StoreKills, AWriterKilledAtAnyMomentLeavesTheStoreSoundAndEachSearchWholeOrAbsent) {
    TempFolder folder;
    const std::string path = folder.file("inventory.sqlite");
    std::mt19937 random(20261226);
    for (int round = 0; round < 24; ++round) {
        // Every fourth round starts without a store, so that kills also come
        // while it is made.
        if (round % 4 == 0) {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::remove((path + suffix).c_str());
            }
        }
        ostrabel::test::ChildProcess writer(
            {INVENTORY_WRITER_PATH, path, "1000", "4000"},
            {.input = ostrabel::test::Stream::Pipe, .output = ostrabel::test::Stream::Pipe});
        // Killed after a random number of searches and a random part of the
        // next one (a search of 4000 takes some milliseconds).
        const int searches = static_cast<int>(random() % 3);
        for (int s = 0; s < searches; ++s) {
            ASSERT_TRUE(writer.ReadLine(10s).has_value());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(writer.pid(), SIGKILL);
        writer.Wait();
        std::ifstream exists(path);
        if (!exists) {
            continue;  // killed before the new store had its name
        }
        ExpectSoundAndWhole(path);
    }
    // Whatever the kills left, the next writer goes on.
    ostrabel::test::ChildProcess writer({INVENTORY_WRITER_PATH, path, "2", "100"},
                                        {.output = ostrabel::test::Stream::Pipe});
    EXPECT_EQ(writer.Wait(), 0);
    ExpectSoundAndWhole(path);
    for (const auto& name : test::FolderNames(folder.path())) {
        EXPECT_TRUE(name.rfind("inventory.sqlite", 0) == 0) << name;
    }
}

TEST(StoreReads, EveryReadAnswersWhileASearchOfTenThousandWrites) {
    TempFolder folder;
    const std::string path = folder.file("inventory.sqlite");
    {
        ostrabel::test::ChildProcess first({INVENTORY_WRITER_PATH, path, "1", "10000"},
                                           {.output = ostrabel::test::Stream::Pipe});
        ASSERT_EQ(first.Wait(), 0);
    }
    ostrabel::test::ChildProcess writer({INVENTORY_WRITER_PATH, path, "15", "10000"},
                                        {.output = ostrabel::test::Stream::Pipe});
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0}, failures{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (writing) {
                try {
                    // A fresh connection each time, as the completion and the
                    // page make theirs.
                    auto store = Store::OpenForReading(path);
                    const auto rows = store->terminals();
                    std::size_t present = 0;
                    for (const auto& row : rows) {
                        present += row.present ? 1 : 0;
                    }
                    // A snapshot: one whole search is present (nine in ten).
                    if (present != 9000) {
                        ADD_FAILURE() << present << " of " << rows.size() << " terminals present";
                        ++failures;
                    }
                    ++reads;
                } catch (const StoreError& error) {
                    ADD_FAILURE() << error.what();
                    ++failures;
                }
            }
        });
    }
    int searched = 0;
    while (writer.ReadLine(30s)) {
        ++searched;
    }
    writing = false;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_EQ(searched, 15);
    EXPECT_EQ(failures, 0);
    EXPECT_GT(reads, 15);
}

}  // namespace
}  // namespace ostrabel::inventory
