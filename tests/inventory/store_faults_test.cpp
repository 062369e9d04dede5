// Files that are not this store, or that the store may not write: each gives
// its typed reason, and the file is left byte for byte as it was.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "inventory_test_support.h"
#include "store.h"

namespace ostrabel::inventory {
namespace {

using test::FileBytes;
using test::FolderNames;
using test::RunOf;
using test::Search;
using test::TempFolder;
using test::Terminal;

constexpr uid_t kNobody = 65534;

std::vector<SeenTerminal> Terminals(int count) {
    std::vector<SeenTerminal> terminals;
    for (int n = 1; n <= count; ++n) {
        terminals.push_back(Terminal(n, "198.18." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250)));
    }
    return terminals;
}

void RecordSearch(const std::string& path, int terminals) {
    auto store = Store::OpenForWriting(path);
    const auto run = store->beginRun(RunOf("search"));
    store->recordSearch(run, Search(1000, Terminals(terminals)));
    store->endRun(run, 0);
}

// The fault that recording a search into `path` meets; nullopt when none.
std::optional<StoreError> FaultOfRecording(const std::string& path) {
    try {
        RecordSearch(path, 50);
        return std::nullopt;
    } catch (const StoreError& error) {
        return error;
    }
}

// Runs `body` in a child process (for another user, or a mount namespace of
// its own) and gives its exit status; the child tells its failures on
// standard error.
int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 100;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// 0 when recording into `path` fails with `kind` and leaves the file and its
// folder as they were; what went wrong otherwise, on standard error.
int ExpectFaultLeavesAllAsItWas(const std::string& path, FaultKind kind) {
    const std::string before = FileBytes(path);
    const auto namesBefore = FolderNames(path.substr(0, path.rfind('/')));
    const auto fault = FaultOfRecording(path);
    if (!fault) {
        std::fprintf(stderr, "recording into %s did not fail\n", path.c_str());
        return 1;
    }
    if (fault->kind() != kind) {
        std::fprintf(stderr, "wrong kind of fault: %s\n", fault->what());
        return 2;
    }
    if (FileBytes(path) != before) {
        std::fprintf(stderr, "%s was changed\n", path.c_str());
        return 3;
    }
    if (FolderNames(path.substr(0, path.rfind('/'))) != namesBefore) {
        std::fprintf(stderr, "files were left beside %s\n", path.c_str());
        return 4;
    }
    return 0;
}

struct NotAStoreCase {
    const char* name;
    std::function<void(const std::string& path)> make;
    FaultKind kind;
    const char* reason;
};

void PrintTo(const NotAStoreCase& c, std::ostream* out) { *out << c.name; }

class NotAStore : public ::testing::TestWithParam<NotAStoreCase> {};

TEST_P(NotAStore, IsNeitherWrittenNorReadAndTheReasonSaysWhy) {
    TempFolder folder;
    const std::string path = folder.file("inventory.sqlite");
    GetParam().make(path);
    const std::string before = FileBytes(path);
    const auto names = FolderNames(folder.path());

    const auto fault = FaultOfRecording(path);
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->kind(), GetParam().kind) << fault->what();
    EXPECT_EQ(std::string(fault->what()), path + ": " + GetParam().reason + "; nothing is recorded");
    try {
        Store::OpenForReading(path)->terminals();
        ADD_FAILURE() << "read " << path;
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), GetParam().kind) << error.what();
    }
    EXPECT_EQ(FileBytes(path), before);
    EXPECT_EQ(FolderNames(folder.path()), names);
}

std::string Junk() {
    std::string junk;
    for (int i = 0; i < 200; ++i) {
        junk += "mac,command,address\n";
    }
    return junk;
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotAStore,
    ::testing::Values(
        NotAStoreCase{"Junk", [](const std::string& p) { test::WriteFile(p, Junk()); }, FaultKind::NotAStore,
                      "not an inventory of ostrabel (another format: not an SQLite database)"},
        NotAStoreCase{"EmptyFile", [](const std::string& p) { test::WriteFile(p, ""); }, FaultKind::NotAStore,
                      "not an inventory of ostrabel (an empty file)"},
        NotAStoreCase{"ShortFile", [](const std::string& p) { test::WriteFile(p, "SQLite format 3"); },
                      FaultKind::NotAStore, "not an inventory of ostrabel (another format: not an SQLite database)"},
        NotAStoreCase{"AnotherProgramsDatabase",
                      [](const std::string& p) {
                          test::Sql(p, "CREATE TABLE terminal (mac TEXT); INSERT INTO terminal VALUES ('x')");
                      },
                      FaultKind::NotAStore,
                      "not an inventory of ostrabel (an SQLite database of another program, application id "
                      "0x00000000)"},
        NotAStoreCase{"ANewerSchema",
                      [](const std::string& p) {
                          RecordSearch(p, 10);
                          test::Sql(p, "PRAGMA user_version = 7");
                      },
                      FaultKind::NewerSchema, "made by a newer ostrabel: schema version 7, this one knows up to 2"},
        NotAStoreCase{"AFolder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, FaultKind::NotAStore,
                      "not an inventory of ostrabel (a folder)"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DamagedStore, IsNotWrittenAndTheCheckSaysWhatItFound) {
    TempFolder folder;
    const std::string path = folder.file("inventory.sqlite");
    RecordSearch(path, 3000);
    // The log moved into the file, then garbage over a page in the middle
    // of the terminals' tree.
    test::Sql(path, "PRAGMA wal_checkpoint(TRUNCATE)");
    std::string bytes = FileBytes(path);
    ASSERT_GT(bytes.size(), 8u * 4096);
    for (std::size_t i = 4 * 4096; i < 5 * 4096; ++i) {
        bytes[i] = static_cast<char>(i * 7);
    }
    test::WriteFile(path, bytes);

    EXPECT_EQ(ExpectFaultLeavesAllAsItWas(path, FaultKind::Damaged), 0);
    const auto report = Store::OpenForReading(path)->check();
    EXPECT_FALSE(report.sound);
    ASSERT_FALSE(report.findings.empty());
    EXPECT_NE(report.findings.front(), "ok");
    EXPECT_EQ(FileBytes(path), bytes);
}

TEST(SoundStore, PassesTheCheckWithWhatItHolds) {
    TempFolder folder;
    const std::string path = folder.file("inventory.sqlite");
    RecordSearch(path, 20);
    const auto report = Store::OpenForReading(path)->check();
    EXPECT_TRUE(report.sound);
    EXPECT_EQ(report.findings, std::vector<std::string>{"ok"});
    EXPECT_EQ(report.terminals, 20);
    EXPECT_EQ(report.runs, 1);
    EXPECT_EQ(report.schemaVersion, 2);
}

// A store whose folder the user may not write (no -wal or -shm can be made
// beside it), or whose file the user may not write.  Root may write
// anything, so as root the check runs as nobody in a child.
void ExpectNoPermission(bool folderWritable) {
    TempFolder folder;
    const std::string inner = folder.file("store");
    mkdir(inner.c_str(), 0755);
    const std::string path = inner + "/inventory.sqlite";
    RecordSearch(path, 20);
    if (geteuid() == 0) {
        chmod(folder.path().c_str(), 0755);
        // Owner of the file, not of the folder; or of the folder, not of the file.
        ASSERT_EQ(chown(folderWritable ? inner.c_str() : path.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(InChild([&] {
                      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                          return 90;
                      }
                      return ExpectFaultLeavesAllAsItWas(path, FaultKind::NoPermission);
                  }),
                  0);
    } else {
        chmod(folderWritable ? path.c_str() : inner.c_str(), folderWritable ? 0444 : 0555);
        EXPECT_EQ(ExpectFaultLeavesAllAsItWas(path, FaultKind::NoPermission), 0);
    }
}

TEST(ReadOnlyStore, AFolderThatTheUserMayNotWriteIsLeftAsItWas) { ExpectNoPermission(false); }

TEST(ReadOnlyStore, AFileThatTheUserMayNotWriteIsLeftAsItWas) { ExpectNoPermission(true); }

TEST(FullDisk, AStoreOnAFullFileSystemIsLeftAsItWasAndANewOneIsNotMade) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    TempFolder folder;
    const std::string mountPoint = folder.file("small");
    mkdir(mountPoint.c_str(), 0700);
    EXPECT_EQ(InChild([&] {
                  // A mount namespace of the child's own: the tmpfs goes with it.
                  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=512k") != 0) {
                      std::perror("mount");
                      return 90;
                  }
                  const std::string path = mountPoint + "/inventory.sqlite";
                  // Opened before the disk fills, as a long-running server
                  // holds it.
                  RecordSearch(path, 100);
                  auto store = Store::OpenForWriting(path);
                  const int filler = open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
                  const std::string block(4096, 'x');
                  while (write(filler, block.data(), block.size()) > 0) {
                  }
                  while (write(filler, block.data(), 1) > 0) {
                  }
                  close(filler);
                  const std::string before = FileBytes(path);
                  try {
                      const auto run = store->beginRun(RunOf("search"));
                      store->recordSearch(run, Search(2000, Terminals(5000)));
                      std::fprintf(stderr, "a search of 5000 terminals fitted on a full disk\n");
                      return 1;
                  } catch (const StoreError& error) {
                      if (error.kind() != FaultKind::DiskFull) {
                          std::fprintf(stderr, "wrong kind of fault: %s\n", error.what());
                          return 2;
                      }
                  }
                  store.reset();
                  if (FileBytes(path) != before) {
                      std::fprintf(stderr, "the store on the full disk was changed\n");
                      return 3;
                  }
                  // A new store cannot be made there, and nothing is left.
                  const std::string fresh = mountPoint + "/fresh.sqlite";
                  const auto fault = FaultOfRecording(fresh);
                  if (!fault || fault->kind() != FaultKind::DiskFull) {
                      std::fprintf(stderr, "a new store on a full disk: %s\n", fault ? fault->what() : "made");
                      return 5;
                  }
                  const auto names = FolderNames(mountPoint);
                  if (names != std::vector<std::string>{"filler", "inventory.sqlite", "inventory.sqlite-shm",
                                                        "inventory.sqlite-wal"}) {
                      std::fprintf(stderr, "left on the full disk: %zu names\n", names.size());
                      return 6;
                  }
                  unlink((mountPoint + "/filler").c_str());
                  if (!Store::OpenForReading(path)->check().sound) {
                      std::fprintf(stderr, "the store is not sound after the disk was full\n");
                      return 4;
                  }
                  return 0;
              }),
              0);
}

}  // namespace
}  // namespace ostrabel::inventory
