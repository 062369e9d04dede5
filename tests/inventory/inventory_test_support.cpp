#include "inventory_test_support.h"

#include "sqlite_handle.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace ostrabel::inventory::test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "ostrabel-inventory-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // A test may have left a folder without write permission.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
        if (entry.is_directory(ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

Mac MacOf(int n) {
    return {0x02, 0x4F, 0x53, 0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
}

SeenTerminal Terminal(int n, const std::string& address, const Network& network) {
    return {MacOf(n), address, network};
}

SearchRecord Search(std::int64_t timeMs, std::vector<SeenTerminal> terminals, std::vector<Network> searched) {
    return {timeMs, std::move(searched), std::move(terminals)};
}

ChangeRecord Change(std::int64_t timeMs, const std::string& command, const Mac& mac, ChangeValues values,
                    const std::string& result, std::optional<int> status, const std::string& verify,
                    std::optional<SeenTerminal> seenAfter) {
    return {timeMs, command, mac, std::move(values), result, status, verify, std::move(seenAfter)};
}

RunRecord RunOf(const std::string& subcommand, std::vector<std::string> arguments, std::int64_t timeMs) {
    return {timeMs, subcommand, std::move(arguments), "tester", "test-host"};
}

std::string FileBytes(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return fs::exists(path, error) ? "(not a file)" : "";
    }
    // Through SQLite's file layer, as the store reads: a file of our own,
    // closed, would drop the locks of a store open in this process.
    return ReadFileHead(path, std::size_t{1} << 30);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + path);
    }
    std::string first;
    char* error = nullptr;
    const auto keepFirst = [](void* into, int columns, char** values, char**) {
        auto& text = *static_cast<std::string*>(into);
        if (text.empty() && columns > 0 && values[0] != nullptr) {
            text = values[0];
        }
        return 0;
    };
    const int code = sqlite3_exec(db, sql.c_str(), keepFirst, &first, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (code != SQLITE_OK) {
        throw std::runtime_error("SQL failed on " + path + ": " + message);
    }
    return first;
}

}  // namespace ostrabel::inventory::test
