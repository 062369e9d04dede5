// What the inventory's tests share: a private temporary folder, terminals and
// searches in a few words, a file's bytes, and SQL on a store's file behind
// the store's back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inventory_records.h"

namespace ostrabel::inventory::test {

// A fresh folder under the system's temporary folder, removed with all it
// holds at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline const Network kEth0{"eth0", "198.18.0.0/15"};
inline const Network kEth1{"eth1", "198.19.0.0/16"};

// Terminal n's MAC, as the simulated terminals make it: 02:4F:53:00:HH:LL.
Mac MacOf(int n);
SeenTerminal Terminal(int n, const std::string& address, const Network& network = kEth0);
// A search at `timeMs` that asked `searched` and heard `terminals`.
SearchRecord Search(std::int64_t timeMs, std::vector<SeenTerminal> terminals, std::vector<Network> searched = {kEth0});
ChangeRecord Change(std::int64_t timeMs, const std::string& command, const Mac& mac, ChangeValues values,
                    const std::string& result, std::optional<int> status, const std::string& verify = "",
                    std::optional<SeenTerminal> seenAfter = std::nullopt);
RunRecord RunOf(const std::string& subcommand, std::vector<std::string> arguments = {}, std::int64_t timeMs = 1000);

// The whole file; empty when there is none, a mark for a folder.
std::string FileBytes(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The names in `folder`, sorted.
std::vector<std::string> FolderNames(const std::string& folder);

// Runs SQL of the test's own on the file with SQLite alone; the first column
// of the first row, as text ("" when none).
std::string Sql(const std::string& path, const std::string& sql);

}  // namespace ostrabel::inventory::test
