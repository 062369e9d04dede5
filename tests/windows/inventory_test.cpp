// The inventory on Windows, under Wine: where the store lives by default,
// the folders that its first write makes, a search recorded and read back
// through SQLite as compiled from Debian's sources, and a file that is not a
// store left as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/store_platform.h"
#include "store.h"

namespace ostrabel::inventory {
namespace {

namespace fs = std::filesystem;

class WineTempFolder {
public:
    WineTempFolder() {
        path_ = fs::temp_directory_path() / ("ostrabel-inventory-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~WineTempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string Bytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(WineInventory, TheDefaultStoreIsInLocalAppDataAndItsFirstWriteMakesItsFolder) {
    WineTempFolder folder;
    const std::string local = folder.file("Local");
    ASSERT_EQ(_putenv_s("LOCALAPPDATA", local.c_str()), 0);
    std::string why;
    const std::string path = DefaultStorePath(why);
    EXPECT_EQ(path, local + "\\Ostrabel\\inventory.sqlite") << why;

    auto store = Store::OpenForWriting(path, {.makeFolders = true});
    const auto run = store->beginRun({1000, "search", {"--format", "json"}, "user", "pc"});
    SearchRecord search{1000, {{"eth0", "198.18.0.0/15"}}, {}};
    search.terminals.push_back({{0x02, 0x4F, 0x53, 0x00, 0x00, 0x01}, "198.18.1.1", {"eth0", "198.18.0.0/15"}});
    search.terminals.push_back({{0x02, 0x4F, 0x53, 0x00, 0x00, 0x02}, "198.18.1.2", {"eth0", "198.18.0.0/15"}});
    const auto first = store->recordSearch(run, search);
    store->endRun(run, 0);
    EXPECT_EQ(first.verdicts.at(0).state, TerminalState::New);

    search.terminals.pop_back();
    search.terminals[0].address = "198.18.2.1";
    const auto second = store->recordSearch(store->beginRun({2000, "search", {}, "user", "pc"}), search);
    EXPECT_EQ(second.verdicts.at(0).state, TerminalState::Moved);
    EXPECT_EQ(second.verdicts.at(0).previousAddress, "198.18.1.1");
    EXPECT_EQ(second.missing, 1u);
    store.reset();

    EXPECT_TRUE(fs::is_regular_file(path));
    const auto reader = Store::OpenForReading(path);
    EXPECT_EQ(reader->terminals().size(), 2u);
    EXPECT_TRUE(reader->check().sound);
}

TEST(WineInventory, AFileThatIsNotAStoreIsLeftAsItWas) {
    WineTempFolder folder;
    const std::string path = folder.file("inventory.sqlite");
    {
        std::ofstream junk(path, std::ios::binary);
        junk << "mac,command,address\r\n024F53000001,set-mode,\r\n";
    }
    const std::string before = Bytes(path);
    try {
        Store::OpenForWriting(path);
        FAIL() << "a junk file was taken for a store";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), FaultKind::NotAStore);
        EXPECT_EQ(
            std::string(error.what()),
            path + ": not an inventory of ostrabel (another format: not an SQLite database); nothing is recorded");
    }
    EXPECT_EQ(Bytes(path), before);
    EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST(WineInventory, ANewStoreNeverReplacesAFileThatAppearedMeanwhile) {
    WineTempFolder folder;
    const std::string from = folder.file("made");
    const std::string to = folder.file("taken");
    std::ofstream(from) << "new";
    std::ofstream(to) << "there";
    std::string why;
    EXPECT_EQ(PlaceWithoutReplacing(from, to, why), Placed::Exists);
    EXPECT_EQ(Bytes(to), "there");
    fs::remove(to);
    EXPECT_EQ(PlaceWithoutReplacing(from, to, why), Placed::Done) << why;
    EXPECT_EQ(Bytes(to), "new");
    EXPECT_FALSE(fs::exists(from));
}

}  // namespace
}  // namespace ostrabel::inventory
