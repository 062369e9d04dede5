// Why the inventory could not be used: a typed reason that names the file.
// Every operation of the store throws it, and nothing else, for a fault of
// the file or the system; the caller says it once and goes on without the
// store.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrabel::inventory {

enum class FaultKind {
    NotAStore,     // another format, another program's database, an empty file, a folder
    NewerSchema,   // made by a newer ostrabel
    OlderSchema,   // made by an older ostrabel and not brought up to date yet (read only)
    Damaged,       // SQLite found it corrupt
    NoPermission,  // the file or its folder may not be written (or read)
    DiskFull,
    Busy,     // another program held it for longer than kBusyTimeoutMs
    Missing,  // reading a store that does not exist (yet)
    System,   // any other failure of the system or of SQLite
};

// Whether the fault stopped a write or a read: the message says what became
// of the operation.
enum class Operation { Write, Read };

class StoreError : public std::runtime_error {
public:
    // "FILE: REASON; nothing is recorded" (or "; nothing was read").
    StoreError(FaultKind kind, Operation operation, std::string file, std::string reason);

    FaultKind kind() const { return kind_; }
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }

private:
    FaultKind kind_;
    std::string file_;
    std::string reason_;
};

}  // namespace ostrabel::inventory
