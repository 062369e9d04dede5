#include "sqlite_handle.h"

#include <sqlite3.h>

#include <algorithm>

namespace ostrabel::inventory {

std::string ReadFileHead(const std::string& path, std::size_t size) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    // The VFS takes a name as SQLite makes it for a database, with its
    // (empty) list of URI parameters behind it.
    sqlite3_filename name = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
    std::string file(static_cast<std::size_t>(vfs->szOsFile), '\0');
    auto* handle = reinterpret_cast<sqlite3_file*>(file.data());
    int flags = 0;
    int code = vfs->xOpen(vfs, name, handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &flags);
    if (code != SQLITE_OK) {
        sqlite3_free_filename(name);
        const int systemError = vfs->xGetLastError != nullptr ? vfs->xGetLastError(vfs, 0, nullptr) : 0;
        throw SqliteFailure(code, systemError, "cannot open the file");
    }
    std::string head;
    sqlite3_int64 length = 0;
    code = handle->pMethods->xFileSize(handle, &length);
    if (code == SQLITE_OK) {
        head.resize(static_cast<std::size_t>(std::min<sqlite3_int64>(length, static_cast<sqlite3_int64>(size))));
        code = handle->pMethods->xRead(handle, head.data(), static_cast<int>(head.size()), 0);
    }
    handle->pMethods->xClose(handle);
    sqlite3_free_filename(name);
    if (code != SQLITE_OK) {
        throw SqliteFailure(code, 0, "cannot read the file");
    }
    return head;
}

Database::Database(const std::string& path, bool writable, bool create) {
    int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (create) {
        flags |= SQLITE_OPEN_CREATE;
    }
    // Each connection is used by one thread at a time; the store's own
    // locking is SQLite's file locks, which work across processes.
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (code != SQLITE_OK) {
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
        const int systemError = db_ != nullptr ? sqlite3_system_errno(db_) : 0;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw SqliteFailure(code, systemError, message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Outside text never becomes SQL, and no statement of ours loads code;
    // keep the doors shut all the same.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::execute(const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throw SqliteFailure(sqlite3_extended_errcode(db_), sqlite3_system_errno(db_), text);
    }
}

bool Database::openedReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }

void Database::keepLogOnClose(bool keep) {
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
}

bool Database::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Database::busyTimeout(int ms) { sqlite3_busy_timeout(db_, ms); }

void Database::fail() const {
    throw SqliteFailure(sqlite3_extended_errcode(db_), sqlite3_system_errno(db_), sqlite3_errmsg(db_));
}

Statement::Statement(Database& db, std::string_view sql) : db_(db) {
    const int code = sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                        &statement_, nullptr);
    if (code != SQLITE_OK) {
        db.fail();
    }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::int64_t value) {
    const int code = sqlite3_bind_int64(statement_, index, value);
    if (code != SQLITE_OK) {
        db_.fail();
    }
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    const int code = sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (code != SQLITE_OK) {
        db_.fail();
    }
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bind(int index, const std::optional<int>& value) {
    return value ? bind(index, static_cast<std::int64_t>(*value)) : bindNull(index);
}

Statement& Statement::bindNull(int index) {
    const int code = sqlite3_bind_null(statement_, index);
    if (code != SQLITE_OK) {
        db_.fail();
    }
    return *this;
}

bool Statement::step() {
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // The statement must not hold its read or write lock after a failure.
    const SqliteFailure failure(sqlite3_extended_errcode(db_.get()), sqlite3_system_errno(db_.get()),
                                sqlite3_errmsg(db_.get()));
    sqlite3_reset(statement_);
    throw failure;
}

void Statement::run() {
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size))
                            : std::string();
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::optional<std::string> Statement::optionalText(int column) const {
    return isNull(column) ? std::nullopt : std::optional<std::string>(text(column));
}

std::optional<int> Statement::optionalInt(int column) const {
    return isNull(column) ? std::nullopt : std::optional<int>(static_cast<int>(integer(column)));
}

}  // namespace ostrabel::inventory
