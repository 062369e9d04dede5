#include "store.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "inventory_text.h"
#include "platform/store_platform.h"
#include "sqlite_handle.h"
#include "store_file.h"

namespace ostrabel::inventory {
namespace {

namespace fs = std::filesystem;

constexpr int kSqliteFull = 13;        // SQLITE_FULL
constexpr int kSqliteCorrupt = 11;     // SQLITE_CORRUPT
constexpr int kSqliteNotADb = 26;      // SQLITE_NOTADB
constexpr int kSqliteBusy = 5;         // SQLITE_BUSY
constexpr int kSqliteLocked = 6;       // SQLITE_LOCKED
constexpr int kSqliteReadOnly = 8;     // SQLITE_READONLY
constexpr int kSqlitePermission = 3;   // SQLITE_PERM
constexpr int kSqliteCannotOpen = 14;  // SQLITE_CANTOPEN
constexpr int kSqliteIoError = 10;     // SQLITE_IOERR

// SQLite's failure as the store's typed reason.
StoreError Fault(const SqliteFailure& failure, Operation operation, const std::string& path) {
    const std::string said = std::string(" (SQLite: ") + failure.what() + ")";
    const SystemFault system = ClassifySystemError(failure.systemError());
    switch (failure.primaryCode()) {
        case kSqliteNotADb:
            return StoreError(FaultKind::NotAStore, operation, path,
                              "not an inventory of ostrabel (another format: not an SQLite database)");
        case kSqliteCorrupt:
            return StoreError(FaultKind::Damaged, operation, path,
                              "damaged: SQLite found it corrupt" + said + "; `ostrabel inventory check` tells more");
        case kSqliteFull: return StoreError(FaultKind::DiskFull, operation, path, "the disk is full" + said);
        case kSqliteBusy:
        case kSqliteLocked:
            return StoreError(
                FaultKind::Busy, operation, path,
                "another program held it for more than " + std::to_string(kBusyTimeoutMs / 1000) + " s" + said);
        case kSqliteReadOnly:
        case kSqlitePermission:
            return StoreError(FaultKind::NoPermission, operation, path,
                              "no permission to write it, or to make its -wal and -shm files in its folder" + said);
        case kSqliteCannotOpen:
        case kSqliteIoError:
            if (system == SystemFault::DiskFull) {
                return StoreError(FaultKind::DiskFull, operation, path, "the disk is full" + said);
            }
            if (system == SystemFault::NoPermission || failure.primaryCode() == kSqliteCannotOpen) {
                return StoreError(FaultKind::NoPermission, operation, path,
                                  "no permission to open it, or to make its -wal and -shm files in its folder" + said);
            }
            break;
        default: break;
    }
    return StoreError(FaultKind::System, operation, path, "SQLite failed" + said);
}

std::string Pragma(const char* name, std::int64_t value) {
    // Our own constants alone; a PRAGMA takes no bound parameter.
    return std::string("PRAGMA ") + name + " = " + std::to_string(value);
}

std::int64_t ReadPragma(Database& db, const char* statement) {
    Statement read(db, statement);
    return read.step() ? read.integer(0) : 0;
}

fs::path PathOf(const std::string& path) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::remove(PathOf(path + suffix), ignored);
    }
}

void RunMigrations(Database& db, const std::vector<Migration>& migrations, std::int64_t from) {
    for (auto version = static_cast<std::size_t>(from); version < migrations.size(); ++version) {
        db.execute(migrations[version].sql);
    }
    db.execute(Pragma("user_version", static_cast<std::int64_t>(migrations.size())).c_str());
}

// Makes the store whole under a private name beside `path`, then names it
// `path` unless another run made one there meanwhile.
void CreateStore(const std::string& path, const std::vector<Migration>& migrations, bool makeFolders) {
    const std::string folder = FolderOf(path);
    std::string why;
    if (makeFolders) {
        if (!MakePrivateFolders(folder, why)) {
            throw StoreError(FaultKind::NoPermission, Operation::Write, path, why);
        }
    } else {
        std::error_code error;
        if (!fs::is_directory(PathOf(folder), error)) {
            throw StoreError(FaultKind::System, Operation::Write, path, "its folder " + folder + " does not exist");
        }
    }
    const std::string fresh = PrivateNameBeside(path);
    try {
        {
            Database db(fresh, true, true);
            // Made in the rollback journal's mode first, so that the main
            // file's header carries the application id and the version from
            // its first byte on; the write-ahead log is switched on after.
            db.execute("BEGIN IMMEDIATE");
            db.execute(Pragma("application_id", kApplicationId).c_str());
            RunMigrations(db, migrations, 0);
            db.execute("COMMIT");
            db.execute("PRAGMA journal_mode = WAL");
        }
        switch (PlaceWithoutReplacing(fresh, path, why)) {
            case Placed::Done: return;
            case Placed::Exists: RemoveQuietly(fresh); return;
            case Placed::Failed: RemoveQuietly(fresh); throw StoreError(FaultKind::System, Operation::Write, path, why);
        }
    } catch (const SqliteFailure& failure) {
        RemoveQuietly(fresh);
        throw Fault(failure, Operation::Write, path);
    }
}

std::string ArgumentsJson(const std::vector<std::string>& arguments) {
    std::string json = "[";
    const std::size_t count = std::min(arguments.size(), kMaxArguments);
    for (std::size_t i = 0; i < count; ++i) {
        json += (i > 0 ? "," : "") + Quoted(CutText(arguments[i], kMaxTextBytes));
    }
    return json + "]";
}

Network CutNetwork(const Network& network) {
    return {CutText(network.interfaceName, kMaxTextBytes), CutText(network.subnet, kMaxTextBytes)};
}

struct NetworkKey {
    std::string interfaceName, subnet;
    auto operator<=>(const NetworkKey&) const = default;
};

}  // namespace

struct Store::Impl {
    Impl(std::string file, Operation op, const StoreBounds& limits)
        : path(std::move(file)), operation(op), bounds(limits) {}

    std::string path;
    Operation operation;
    StoreBounds bounds;
    std::optional<Database> db;
    int version = 0;

    // Runs `body`; SQLite's failures become the store's typed reasons.
    template <typename Body>
    auto guarded(Body&& body) -> decltype(body()) {
        try {
            return body();
        } catch (const SqliteFailure& failure) {
            throw Fault(failure, operation, path);
        }
    }

    void requireWritable() const {
        if (operation != Operation::Write) {
            throw StoreError(FaultKind::System, Operation::Write, path, "opened for reading only");
        }
    }

    std::int64_t networkId(const Network& network, std::map<NetworkKey, std::int64_t>& cache) {
        const Network cut = CutNetwork(network);
        const NetworkKey key{cut.interfaceName, cut.subnet};
        if (const auto found = cache.find(key); found != cache.end()) {
            return found->second;
        }
        Statement insert(*db, "INSERT OR IGNORE INTO network (interface, subnet) VALUES (?1, ?2)");
        insert.bind(1, cut.interfaceName).bind(2, cut.subnet).run();
        Statement select(*db, "SELECT id FROM network WHERE interface = ?1 AND subnet = ?2");
        select.bind(1, cut.interfaceName).bind(2, cut.subnet);
        select.step();
        const std::int64_t id = select.integer(0);
        cache.emplace(key, id);
        return id;
    }
};

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::~Store() = default;

const std::string& Store::path() const { return impl_->path; }
int Store::schemaVersion() const { return impl_->version; }

std::unique_ptr<Store> Store::OpenForWriting(const std::string& path, const OpenOptions& options) {
    const auto& migrations = options.migrations != nullptr ? *options.migrations : Migrations();
    const auto known = static_cast<int>(migrations.size());
    if (!InspectStoreFile(path, Operation::Write, known).exists) {
        CreateStore(path, migrations, options.makeFolders);
        InspectStoreFile(path, Operation::Write, known);
    }
    auto impl = std::make_unique<Impl>(path, Operation::Write, options.bounds);
    impl->guarded([&] {
        // Until the file is known to be ours, closing it must not move what
        // another program's log holds into it; a log that this connection
        // made itself holds nothing, and SQLite removes it at close.
        std::error_code error;
        const bool logWasThere = fs::exists(PathOf(path + "-wal"), error);
        impl->db.emplace(path, true, false);
        Database& db = *impl->db;
        db.keepLogOnClose(logWasThere);
        db.busyTimeout(kBusyTimeoutMs);
        if (db.openedReadOnly()) {
            throw StoreError(FaultKind::NoPermission, Operation::Write, path, "no permission to write it");
        }
        // Read again through SQLite, which sees what the write-ahead log
        // holds beyond the main file's header.
        if (ReadPragma(db, "PRAGMA application_id") != kApplicationId) {
            throw StoreError(FaultKind::NotAStore, Operation::Write, path,
                             "not an inventory of ostrabel (an SQLite database of another program)");
        }
        std::int64_t version = ReadPragma(db, "PRAGMA user_version");
        if (version > known) {
            throw StoreError(FaultKind::NewerSchema, Operation::Write, path,
                             "made by a newer ostrabel: schema version " + std::to_string(version) +
                                 ", this one knows up to " + std::to_string(known));
        }
        // A damaged store is not written to: SQLite would write into what it
        // cannot read right.  The quick check reads every page once.
        {
            Statement quick(db, "PRAGMA quick_check(1)");
            const std::string found = quick.step() ? quick.text(0) : std::string("no answer");
            if (found != "ok") {
                throw StoreError(
                    FaultKind::Damaged, Operation::Write, path,
                    "damaged: SQLite's check found " + Quoted(found) + "; `ostrabel inventory check` tells more");
            }
        }
        if (version < known) {
            InWriteTransaction(db, [&] {
                // Another run may have brought it up to date while this one
                // waited for the lock.
                version = ReadPragma(db, "PRAGMA user_version");
                if (version < known) {
                    RunMigrations(db, migrations, version);
                }
            });
            version = ReadPragma(db, "PRAGMA user_version");
        }
        impl->version = static_cast<int>(version);
        Statement mode(db, "PRAGMA journal_mode");
        if (!mode.step() || mode.text(0) != "wal") {
            mode.reset();
            db.execute("PRAGMA journal_mode = WAL");
        }
        // In the write-ahead log, NORMAL loses no committed transaction to a
        // killed process; a power cut may lose the last ones, never the
        // store's soundness.  The log is cut back after each checkpoint, so
        // that one large search leaves no large log behind.
        db.execute("PRAGMA synchronous = NORMAL");
        db.execute("PRAGMA journal_size_limit = 4194304");
        // The log stays when the run ends, for the next run to go on writing:
        // SQLite's own checkpoints (every 1000 pages) move it into the file,
        // so that a run pays neither for a checkpoint at its end nor for the
        // log's new start, each with its wait for the disk.
        db.keepLogOnClose(true);
    });
    return std::unique_ptr<Store>(new Store(std::move(impl)));
}

std::unique_ptr<Store> Store::OpenForReading(const std::string& path, const OpenOptions& options) {
    const auto& migrations = options.migrations != nullptr ? *options.migrations : Migrations();
    const auto known = static_cast<int>(migrations.size());
    if (!InspectStoreFile(path, Operation::Read, known).exists) {
        throw StoreError(FaultKind::Missing, Operation::Read, path, "no inventory there yet");
    }
    auto impl = std::make_unique<Impl>(path, Operation::Read, options.bounds);
    impl->guarded([&] {
        std::error_code error;
        const bool logWasThere = fs::exists(PathOf(path + "-wal"), error);
        impl->db.emplace(path, false, false);
        Database& db = *impl->db;
        db.keepLogOnClose(logWasThere);
        db.busyTimeout(kBusyTimeoutMs);
        if (ReadPragma(db, "PRAGMA application_id") != kApplicationId) {
            throw StoreError(FaultKind::NotAStore, Operation::Read, path,
                             "not an inventory of ostrabel (an SQLite database of another program)");
        }
        const std::int64_t version = ReadPragma(db, "PRAGMA user_version");
        if (version > known) {
            throw StoreError(FaultKind::NewerSchema, Operation::Read, path,
                             "made by a newer ostrabel: schema version " + std::to_string(version) +
                                 ", this one knows up to " + std::to_string(known));
        }
        if (version < known) {
            throw StoreError(FaultKind::OlderSchema, Operation::Read, path,
                             "made by an older ostrabel: schema version " + std::to_string(version) +
                                 "; the next search or command that records brings it up to date");
        }
        impl->version = static_cast<int>(version);
    });
    return std::unique_ptr<Store>(new Store(std::move(impl)));
}

std::int64_t Store::beginRun(const RunRecord& run) {
    impl_->requireWritable();
    return impl_->guarded([&] {
        std::int64_t id = 0;
        InWriteTransaction(*impl_->db, [&] {
            Database& db = *impl_->db;
            Statement insert(db,
                             "INSERT INTO run (time, subcommand, arguments, user, host) VALUES (?1, ?2, ?3, ?4, ?5)");
            insert.bind(1, run.timeMs)
                .bind(2, CutText(run.subcommand, kMaxTextBytes))
                .bind(3, ArgumentsJson(run.arguments))
                .bind(4, CutText(run.user, kMaxTextBytes))
                .bind(5, CutText(run.host, kMaxTextBytes))
                .run();
            id = ReadPragma(db, "SELECT last_insert_rowid()");
            // The runs beyond the newest kMaxRuns go, unless a kept change
            // or search names them.
            Statement prune(db,
                            "DELETE FROM run WHERE id <= ?1 AND id NOT IN (SELECT run FROM change) "
                            "AND id NOT IN (SELECT run FROM search)");
            prune.bind(1, id - impl_->bounds.runs).run();
        });
        return id;
    });
}

void Store::endRun(std::int64_t run, int exitCode) {
    impl_->requireWritable();
    impl_->guarded([&] {
        InWriteTransaction(*impl_->db, [&] {
            Statement update(*impl_->db, "UPDATE run SET exit_code = ?2 WHERE id = ?1");
            update.bind(1, run).bind(2, static_cast<std::int64_t>(exitCode)).run();
        });
    });
}

SearchOutcome Store::recordSearch(std::int64_t run, const SearchRecord& search) {
    impl_->requireWritable();
    SearchOutcome outcome;
    outcome.verdicts.resize(search.terminals.size());
    impl_->guarded([&] {
        InWriteTransaction(*impl_->db, [&] {
            Database& db = *impl_->db;
            Statement insertSearch(db, "INSERT INTO search (run, time) VALUES (?1, ?2)");
            insertSearch.bind(1, run).bind(2, search.timeMs).run();
            const std::int64_t searchId = ReadPragma(db, "SELECT last_insert_rowid()");

            std::map<NetworkKey, std::int64_t> networks;
            std::set<std::int64_t> searched;
            for (const auto& network : search.searched) {
                searched.insert(impl_->networkId(network, networks));
            }

            // The terminals to record, each with its network; what lies
            // beyond the bound, or is no address, is not recorded.
            struct Line {
                std::size_t index;
                std::string mac;
                std::int64_t network;
            };
            std::vector<Line> lines;
            for (std::size_t i = 0; i < search.terminals.size(); ++i) {
                const auto& terminal = search.terminals[i];
                if (lines.size() >= impl_->bounds.terminalsPerSearch || !ParseDottedIPv4(terminal.address)) {
                    ++outcome.notRecorded;
                    continue;
                }
                const std::int64_t network = impl_->networkId(terminal.network, networks);
                searched.insert(network);
                lines.push_back({i, MacText(terminal.mac), network});
            }

            // First every verdict against the store as it was before this
            // search, then the writes: a MAC heard twice in one search is
            // judged against what was known before, not against itself.
            struct Known {
                std::int64_t network;
                std::string address;
                std::int64_t firstSeen;
                std::int64_t lastSeen;
            };
            std::unordered_map<std::string, std::vector<Known>> knownOf;
            Statement rowsOfMac(db, "SELECT network, address, first_seen, last_seen FROM terminal WHERE mac = ?1");
            for (const auto& line : lines) {
                auto [entry, added] = knownOf.try_emplace(line.mac);
                if (!added) {
                    continue;
                }
                rowsOfMac.bind(1, line.mac);
                while (rowsOfMac.step()) {
                    entry->second.push_back(
                        {rowsOfMac.integer(0), rowsOfMac.text(1), rowsOfMac.integer(2), rowsOfMac.integer(3)});
                }
                rowsOfMac.reset();
            }
            // Where each (MAC, network) of this search is written: at the
            // address it had, when one of its lines answered from there,
            // otherwise at its first line's.
            std::map<std::pair<std::string, std::int64_t>, std::string> addressOf;
            std::int64_t newCount = 0, movedCount = 0;
            for (const auto& line : lines) {
                const std::string& address = search.terminals[line.index].address;
                const auto& rows = knownOf[line.mac];
                const auto same = std::find_if(rows.begin(), rows.end(),
                                               [&](const Known& row) { return row.network == line.network; });
                TerminalVerdict& verdict = outcome.verdicts[line.index];
                const Known* before = nullptr;
                if (same != rows.end()) {
                    before = &*same;
                } else if (!rows.empty()) {
                    // Heard before on another network only: it moved here.
                    before = &*std::max_element(rows.begin(), rows.end(),
                                                [](const Known& a, const Known& b) { return a.lastSeen < b.lastSeen; });
                }
                auto [written, fresh] = addressOf.try_emplace({line.mac, line.network}, address);
                if (before == nullptr) {
                    verdict.state = TerminalState::New;
                    ++newCount;
                } else if (before->address == address && same != rows.end()) {
                    verdict.state = TerminalState::Known;
                    written->second = address;
                } else {
                    verdict.state = TerminalState::Moved;
                    verdict.previousAddress = before->address;
                    ++movedCount;
                }
                (void)fresh;
            }

            Statement upsert(db,
                             "INSERT INTO terminal (mac, network, address, first_seen, last_seen, last_search, "
                             "searches) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1) "
                             "ON CONFLICT (mac, network) DO UPDATE SET address = excluded.address, "
                             "last_seen = excluded.last_seen, "
                             "searches = searches + (last_search <> excluded.last_search), "
                             "last_search = excluded.last_search");
            Statement moveAway(db, "DELETE FROM terminal WHERE mac = ?1 AND network = ?2");
            std::set<std::pair<std::string, std::int64_t>> heard;
            for (const auto& [key, address] : addressOf) {
                heard.insert(key);
            }
            for (const auto& [key, address] : addressOf) {
                const auto& rows = knownOf[key.first];
                std::int64_t firstSeen = search.timeMs;
                for (const auto& row : rows) {
                    firstSeen = std::min(firstSeen, row.firstSeen);
                }
                upsert.bind(1, key.first)
                    .bind(2, key.second)
                    .bind(3, address)
                    .bind(4, firstSeen)
                    .bind(5, search.timeMs)
                    .bind(6, searchId)
                    .run();
                // Its rows on other networks that this search asked, where it
                // did not answer: it left them for this one.
                for (const auto& row : rows) {
                    if (searched.count(row.network) != 0 && heard.count({key.first, row.network}) == 0) {
                        moveAway.bind(1, key.first).bind(2, row.network).run();
                    }
                }
            }

            Statement markSearched(db, "UPDATE network SET last_search = ?2 WHERE id = ?1");
            Statement countMissing(db, "SELECT count(*) FROM terminal WHERE network = ?1 AND last_search <> ?2");
            for (const auto network : searched) {
                markSearched.bind(1, network).bind(2, searchId).run();
                countMissing.bind(1, network).bind(2, searchId);
                countMissing.step();
                outcome.missing += static_cast<std::size_t>(countMissing.integer(0));
                countMissing.reset();
            }

            Statement summary(db, "UPDATE search SET terminals = ?2, new = ?3, moved = ?4, missing = ?5 WHERE id = ?1");
            summary.bind(1, searchId)
                .bind(2, static_cast<std::int64_t>(lines.size()))
                .bind(3, newCount)
                .bind(4, movedCount)
                .bind(5, static_cast<std::int64_t>(outcome.missing))
                .run();
            Statement pruneSearches(db, "DELETE FROM search WHERE id <= ?1");
            pruneSearches.bind(1, searchId - impl_->bounds.searches).run();

            // Past the bound, the terminals that one search alone heard go
            // first, the longest unseen first.
            const std::int64_t total = ReadPragma(db, "SELECT count(*) FROM terminal");
            if (total > impl_->bounds.terminals) {
                Statement prune(db,
                                "DELETE FROM terminal WHERE (mac, network) IN (SELECT mac, network FROM terminal "
                                "ORDER BY searches > 1, last_seen LIMIT ?1)");
                prune.bind(1, total - impl_->bounds.terminals).run();
            }
        });
    });
    return outcome;
}

void Store::recordChange(std::int64_t run, const ChangeRecord& change) {
    impl_->requireWritable();
    impl_->guarded([&] {
        InWriteTransaction(*impl_->db, [&] {
            Database& db = *impl_->db;
            const std::optional<std::string> mac =
                change.mac ? std::optional<std::string>(MacText(*change.mac)) : std::nullopt;
            const auto cut = [](const std::optional<std::string>& text) {
                return text ? std::optional<std::string>(CutText(*text, kMaxTextBytes)) : std::nullopt;
            };
            Statement insert(db,
                             "INSERT INTO change (run, time, command, mac, address, port, gateway, mask, mode, "
                             "result, status, verify) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
            insert.bind(1, run)
                .bind(2, change.timeMs)
                .bind(3, CutText(change.command, kMaxTextBytes))
                .bind(4, mac)
                .bind(5, cut(change.values.address))
                .bind(6, change.values.port)
                .bind(7, cut(change.values.gateway))
                .bind(8, cut(change.values.mask))
                .bind(9, cut(change.values.mode))
                .bind(10, CutText(change.result, kMaxTextBytes))
                .bind(11, change.status)
                .bind(12, CutText(change.verify, kMaxTextBytes))
                .run();
            const std::int64_t id = ReadPragma(db, "SELECT last_insert_rowid()");

            if (mac && change.status == kStatusAccepted && change.result == "accepted") {
                Statement accept(db,
                                 "INSERT OR REPLACE INTO accepted (mac, command, address, port, gateway, mask, mode, "
                                 "change, time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
                accept.bind(1, *mac)
                    .bind(2, CutText(change.command, kMaxTextBytes))
                    .bind(3, cut(change.values.address))
                    .bind(4, change.values.port)
                    .bind(5, cut(change.values.gateway))
                    .bind(6, cut(change.values.mask))
                    .bind(7, cut(change.values.mode))
                    .bind(8, id)
                    .bind(9, change.timeMs)
                    .run();
                const std::int64_t accepted = ReadPragma(db, "SELECT count(*) FROM accepted");
                if (accepted > impl_->bounds.acceptedSettings) {
                    Statement prune(db,
                                    "DELETE FROM accepted WHERE (mac, command) IN (SELECT mac, command FROM accepted "
                                    "ORDER BY time LIMIT ?1)");
                    prune.bind(1, accepted - impl_->bounds.acceptedSettings).run();
                }
            }

            if (change.seenAfter && ParseDottedIPv4(change.seenAfter->address)) {
                std::map<NetworkKey, std::int64_t> networks;
                const std::int64_t network = impl_->networkId(change.seenAfter->network, networks);
                // Seen by the change's own search: it stands as present, as
                // it was when the last search of its network heard it.
                Statement follow(db,
                                 "INSERT INTO terminal (mac, network, address, first_seen, last_seen, last_search, "
                                 "searches) VALUES (?1, ?2, ?3, ?4, ?4, "
                                 "(SELECT last_search FROM network WHERE id = ?2), 1) "
                                 "ON CONFLICT (mac, network) DO UPDATE SET address = excluded.address, "
                                 "last_seen = excluded.last_seen");
                follow.bind(1, MacText(change.seenAfter->mac))
                    .bind(2, network)
                    .bind(3, change.seenAfter->address)
                    .bind(4, change.timeMs)
                    .run();
            }

            Statement prune(db, "DELETE FROM change WHERE id <= ?1");
            prune.bind(1, id - impl_->bounds.changes).run();
        });
    });
}

std::size_t Store::forget(const Mac& mac) {
    impl_->requireWritable();
    return impl_->guarded([&] {
        std::size_t removed = 0;
        InWriteTransaction(*impl_->db, [&] {
            Database& db = *impl_->db;
            Statement terminals(db, "DELETE FROM terminal WHERE mac = ?1");
            terminals.bind(1, MacText(mac)).run();
            removed = static_cast<std::size_t>(ReadPragma(db, "SELECT changes()"));
            Statement accepted(db, "DELETE FROM accepted WHERE mac = ?1");
            accepted.bind(1, MacText(mac)).run();
        });
        return removed;
    });
}

std::vector<TerminalRow> Store::terminals() {
    return impl_->guarded([&] {
        std::vector<TerminalRow> rows;
        InReadTransaction(*impl_->db, [&] {
            Statement select(*impl_->db,
                             "SELECT t.mac, t.address, n.interface, n.subnet, t.first_seen, t.last_seen, t.searches, "
                             "t.last_search = n.last_search, c.time, c.command, c.result "
                             "FROM terminal t JOIN network n ON n.id = t.network "
                             "LEFT JOIN change c ON c.id = (SELECT max(id) FROM change WHERE mac = t.mac)");
            while (select.step()) {
                TerminalRow row;
                row.mac = ParseMacText(select.text(0)).value_or(Mac{});
                row.address = select.text(1);
                row.network = {select.text(2), select.text(3)};
                row.firstSeenMs = select.integer(4);
                row.lastSeenMs = select.integer(5);
                row.searches = select.integer(6);
                row.present = select.integer(7) != 0;
                if (!select.isNull(8)) {
                    row.lastChange = LastChange{select.integer(8), select.text(9), select.text(10)};
                }
                rows.push_back(std::move(row));
            }
        });
        const auto order = [](const TerminalRow& row) {
            return std::make_tuple(row.network.interfaceName, row.network.subnet,
                                   ParseDottedIPv4(row.address).value_or(0), row.mac);
        };
        std::sort(rows.begin(), rows.end(),
                  [&](const TerminalRow& a, const TerminalRow& b) { return order(a) < order(b); });
        return rows;
    });
}

std::vector<HistoryRow> Store::history(const std::optional<Mac>& mac, std::size_t limit) {
    return impl_->guarded([&] {
        std::vector<HistoryRow> rows;
        InReadTransaction(*impl_->db, [&] {
            Statement select(*impl_->db,
                             "SELECT c.time, c.command, c.mac, c.address, c.port, c.gateway, c.mask, c.mode, "
                             "c.result, c.status, c.verify, r.subcommand, r.arguments, r.user, r.host, r.exit_code "
                             "FROM change c LEFT JOIN run r ON r.id = c.run "
                             "WHERE ?1 IS NULL OR c.mac = ?1 ORDER BY c.id DESC LIMIT ?2");
            select.bind(1, mac ? std::optional<std::string>(MacText(*mac)) : std::nullopt)
                .bind(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, kMaxChanges)));
            while (select.step()) {
                HistoryRow row;
                row.timeMs = select.integer(0);
                row.command = select.text(1);
                if (const auto text = select.optionalText(2)) {
                    row.mac = ParseMacText(*text);
                }
                row.values = {select.optionalText(3), select.optionalInt(4), select.optionalText(5),
                              select.optionalText(6), select.optionalText(7)};
                row.result = select.text(8);
                row.status = select.optionalInt(9);
                row.verify = select.text(10);
                row.subcommand = select.text(11);
                row.arguments = select.text(12);
                row.user = select.text(13);
                row.host = select.text(14);
                row.exitCode = select.optionalInt(15);
                rows.push_back(std::move(row));
            }
        });
        return rows;
    });
}

std::vector<RunRow> Store::runs(std::size_t limit, std::size_t terminalsPerRun) {
    return impl_->guarded([&] {
        std::vector<RunRow> rows;
        InReadTransaction(*impl_->db, [&] {
            Statement select(*impl_->db,
                             "SELECT id, time, subcommand, arguments, user, host, exit_code FROM run "
                             "ORDER BY id DESC LIMIT ?1");
            select.bind(1, static_cast<std::int64_t>(std::min<std::size_t>(limit, kMaxRuns)));
            // The MACs named, and their count apart: a set-mode to ten
            // thousand terminals hands over no more than it names.
            Statement macs(*impl_->db,
                           "SELECT mac FROM change WHERE run = ?1 AND mac IS NOT NULL GROUP BY mac ORDER BY min(id) "
                           "LIMIT ?2");
            Statement count(*impl_->db, "SELECT count(DISTINCT mac) FROM change WHERE run = ?1");
            while (select.step()) {
                RunRow row;
                row.timeMs = select.integer(1);
                row.subcommand = select.text(2);
                row.arguments = select.text(3);
                row.user = select.text(4);
                row.host = select.text(5);
                row.exitCode = select.optionalInt(6);
                macs.bind(1, select.integer(0)).bind(2, static_cast<std::int64_t>(terminalsPerRun));
                while (macs.step()) {
                    if (const auto mac = ParseMacText(macs.text(0))) {
                        row.terminals.push_back(*mac);
                    }
                }
                macs.reset();
                count.bind(1, select.integer(0));
                if (count.step()) {
                    row.terminalCount = count.integer(0);
                }
                count.reset();
                rows.push_back(std::move(row));
            }
        });
        return rows;
    });
}

std::vector<AcceptedSettings> Store::acceptedSettings() {
    return impl_->guarded([&] {
        std::vector<AcceptedSettings> settings;
        InReadTransaction(*impl_->db, [&] {
            Statement select(*impl_->db,
                             "SELECT mac, command, address, port, gateway, mask, mode, time FROM accepted "
                             "ORDER BY mac, command");
            while (select.step()) {
                const auto mac = ParseMacText(select.text(0));
                if (!mac) {
                    continue;
                }
                if (settings.empty() || settings.back().mac != *mac) {
                    settings.push_back({*mac, {}, {}, {}});
                }
                AcceptedSetting setting{select.integer(7),
                                        {select.optionalText(2), select.optionalInt(3), select.optionalText(4),
                                         select.optionalText(5), select.optionalText(6)}};
                const std::string command = select.text(1);
                if (command == "set-server") {
                    settings.back().server = setting;
                } else if (command == "set-client") {
                    settings.back().client = setting;
                } else if (command == "set-mode") {
                    settings.back().mode = setting;
                }
            }
        });
        return settings;
    });
}

CheckReport Store::check() {
    return impl_->guarded([&] {
        CheckReport report;
        report.schemaVersion = impl_->version;
        InReadTransaction(*impl_->db, [&] {
            Database& db = *impl_->db;
            try {
                Statement integrity(db, "PRAGMA integrity_check(" + std::to_string(kMaxCheckFindings) + ")");
                while (integrity.step()) {
                    report.findings.push_back(integrity.text(0));
                }
            } catch (const SqliteFailure& failure) {
                // Damage that stops the check itself is its finding.
                if (failure.primaryCode() != kSqliteCorrupt && failure.primaryCode() != kSqliteNotADb) {
                    throw;
                }
                report.findings.push_back(std::string("SQLite: ") + failure.what());
            }
            report.sound = report.findings.size() == 1 && report.findings.front() == "ok";
            if (report.sound) {
                report.terminals = ReadPragma(db, "SELECT count(*) FROM terminal");
                report.changes = ReadPragma(db, "SELECT count(*) FROM change");
                report.runs = ReadPragma(db, "SELECT count(*) FROM run");
                report.searches = ReadPragma(db, "SELECT count(*) FROM search");
            }
        });
        return report;
    });
}

}  // namespace ostrabel::inventory
