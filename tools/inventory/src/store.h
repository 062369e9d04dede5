// The inventory: one SQLite file that remembers the terminals that searches
// heard, the runs that recorded, the changes that they sent and the settings
// that terminals last accepted from us.
//
// Every write is one transaction (a search, a change, the start and end of a
// run), in SQLite's write-ahead log, so that a kill at any moment leaves the
// store as it was before the transaction or after it, and readers (the site
// page, a second run, the bash completion) read their snapshot while a
// search writes.  A file that is not this store, or whose schema is newer, is
// looked at before anything is written and then left byte for byte as it
// was.  Every failure is a StoreError that names the file and the reason.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inventory_records.h"
#include "schema.h"
#include "store_bounds.h"
#include "store_error.h"

namespace ostrabel::inventory {

struct OpenOptions {
    // Make the store's missing folders (0700) when the store is made: for the
    // default path, whose folders need not exist yet.  A path the user names
    // must be in a folder that exists.
    bool makeFolders = false;
    // The migrations in place of this program's (Migrations()): for the
    // tests of the migrations alone.
    const std::vector<Migration>* migrations = nullptr;
    // What the store keeps at most.
    StoreBounds bounds{};
};

class Store {
public:
    // For recording: opens the store at `path` (UTF-8), and makes it when no
    // file is there, and brings an older schema up to date.  A new store is
    // made whole under another name beside it and then given its name, so
    // that no half-made store is ever seen there.
    static std::unique_ptr<Store> OpenForWriting(const std::string& path, const OpenOptions& options = {});
    // For reading only: never makes, changes or migrates the file; a store
    // that does not exist is a StoreError of kind Missing.
    static std::unique_ptr<Store> OpenForReading(const std::string& path, const OpenOptions& options = {});

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& path() const;
    int schemaVersion() const;

    // A run begins: it is recorded at once without an exit code, so that the
    // changes that it sends belong to it even if it is killed.
    std::int64_t beginRun(const RunRecord& run);
    void endRun(std::int64_t run, int exitCode);

    // A search: how each terminal stands against what the inventory knew
    // before it, then recorded.  At most kMaxTerminalsPerSearch terminals.
    SearchOutcome recordSearch(std::int64_t run, const SearchRecord& search);

    // A change sent.  One answered with kStatusAccepted becomes the setting
    // last accepted for its MAC and command.
    void recordChange(std::int64_t run, const ChangeRecord& change);

    // Forgets a terminal: its rows on every network and its settings last
    // accepted.  The history of its changes stays, as a record of what was
    // done.  Returns how many terminal rows went (0: it was not known).
    std::size_t forget(const Mac& mac);

    // Every terminal, by network, then address, then MAC.
    std::vector<TerminalRow> terminals();
    // Changes, newest first; of one MAC when `mac` is given; at most `limit`.
    std::vector<HistoryRow> history(const std::optional<Mac>& mac, std::size_t limit = kMaxChanges);
    // Runs, newest first, at most `limit`, each naming at most
    // `terminalsPerRun` of the terminals that its changes went to.
    std::vector<RunRow> runs(std::size_t limit, std::size_t terminalsPerRun);
    // The settings last accepted, by MAC.
    std::vector<AcceptedSettings> acceptedSettings();
    // SQLite's integrity check of the whole file, and what the store holds.
    CheckReport check();

private:
    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ostrabel::inventory
