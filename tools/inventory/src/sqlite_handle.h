// A thin hold on SQLite: a connection and its prepared statements, each
// freed with its owner, and every failure thrown as SqliteFailure with
// SQLite's extended code.  Values reach SQL only through bind(): no text
// from outside is ever part of a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ostrabel::inventory {

class SqliteFailure : public std::runtime_error {
public:
    SqliteFailure(int code, int systemError, const std::string& message)
        : std::runtime_error(message), code_(code), systemError_(systemError) {}
    int code() const { return code_; }  // the extended result code
    int primaryCode() const { return code_ & 0xFF; }
    // The system's error behind it (errno, or GetLastError() on Windows); 0
    // when none.
    int systemError() const { return systemError_; }

private:
    int code_;
    int systemError_;
};

// The first `size` bytes of the file at `path`, read through SQLite's own
// file layer: closing a file of one's own on a database that SQLite holds
// would drop SQLite's locks on it (POSIX gives up every lock of a process on
// a file at any close), so nothing but SQLite opens the store.  Fewer bytes
// when the file is shorter; throws SqliteFailure when it cannot be read.
std::string ReadFileHead(const std::string& path, std::size_t size);

class Database {
public:
    // Opens without creating (unless `create`), read-only or read and write;
    // `path` is UTF-8 on every system.
    Database(const std::string& path, bool writable, bool create);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* get() const { return db_; }
    // Runs statements that the program itself wrote, never outside text.
    void execute(const char* sql);
    // Whether SQLite opened the file read-only although writing was asked
    // (the file's permissions forbid it).
    bool openedReadOnly() const;
    // Leaves the write-ahead log as it stands when the connection closes
    // (no checkpoint), for a file not known yet to be ours to change.
    void keepLogOnClose(bool keep);
    void busyTimeout(int ms);
    // Whether a transaction is open: SQLite ends one by itself after some
    // failures (a damaged page, a full disk).
    bool inTransaction() const;

    // Throws the connection's last failure.
    [[noreturn]] void fail() const;

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Database& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, as in SQL's ?1.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<int>& value);
    Statement& bindNull(int index);

    // True while a row is there to read; false once done.
    bool step();
    // Runs it to its end, for statements that give no rows.
    void run();
    // Ready for new values; the old ones are cleared.
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<int> optionalInt(int column) const;

private:
    Database& db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Runs `body` inside one transaction that takes the write lock at once
// (BEGIN IMMEDIATE), and commits; any exception rolls it back.
template <typename Body>
void InWriteTransaction(Database& db, Body&& body) {
    db.execute("BEGIN IMMEDIATE");
    try {
        body();
        db.execute("COMMIT");
    } catch (...) {
        try {
            db.execute("ROLLBACK");
        } catch (...) {
            // SQLite has rolled back already when the failure was a full
            // disk or an I/O error; there is nothing left to undo.
        }
        throw;
    }
}

// Runs `body` on one snapshot of the store: what a writer commits meanwhile
// is not seen halfway.
template <typename Body>
void InReadTransaction(Database& db, Body&& body) {
    db.execute("BEGIN");
    // Nothing was written, so the snapshot ends with a rollback, which a
    // failure before it (a damaged page) cannot make fail in turn.
    const auto end = [&db] {
        if (db.inTransaction()) {
            db.execute("ROLLBACK");
        }
    };
    try {
        body();
    } catch (...) {
        try {
            end();
        } catch (...) {
            // The failure of the body is the one to tell.
        }
        throw;
    }
    end();
}

}  // namespace ostrabel::inventory
