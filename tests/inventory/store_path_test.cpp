// Where the store lives when nothing names another, and the folders that
// the first write makes there.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "inventory_test_support.h"
#include "platform/store_platform.h"
#include "store.h"

namespace ostrabel::inventory {
namespace {

using test::TempFolder;

class Environment {
public:
    Environment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    ~Environment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DefaultStorePath, FollowsXdgStateHomeAndFallsBackToTheHomeFolder) {
    const Environment home("HOME", "/home/site");
    std::string why;
    {
        const Environment state("XDG_STATE_HOME", "/var/lib/site-state");
        EXPECT_EQ(DefaultStorePath(why), "/var/lib/site-state/ostrabel/inventory.sqlite");
    }
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/state"}) {
        const Environment state("XDG_STATE_HOME", unusable);
        EXPECT_EQ(DefaultStorePath(why), "/home/site/.local/state/ostrabel/inventory.sqlite");
    }
}

TEST(DefaultStorePath, TheFirstWriteMakesItsFoldersForTheUserAlone) {
    TempFolder folder;
    const Environment state("XDG_STATE_HOME", folder.file("state").c_str());
    std::string why;
    const std::string path = DefaultStorePath(why);
    Store::OpenForWriting(path, {.makeFolders = true})->beginRun(test::RunOf("search"));
    struct stat info {};
    ASSERT_EQ(stat(folder.file("state/ostrabel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(folder.file("state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The store and its write-ahead log, which stays for the next run.
    EXPECT_EQ(test::FolderNames(folder.file("state/ostrabel")),
              (std::vector<std::string>{"inventory.sqlite", "inventory.sqlite-shm", "inventory.sqlite-wal"}));
    // A path that the user names must be in a folder that exists.
    try {
        Store::OpenForWriting(folder.file("none/inventory.sqlite"));
        ADD_FAILURE() << "a store was made in a folder that did not exist";
    } catch (const StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("does not exist"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace ostrabel::inventory
