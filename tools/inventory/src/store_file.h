// The look at a store's file that comes before SQLite opens it: whether it
// is there, and whether its first 100 bytes (SQLite's header) are those of an
// inventory of ostrabel whose schema this program knows.  A file that fails
// is never opened for writing, so it is never changed.
#pragma once

#include <cstdint>
#include <string>

#include "store_error.h"

namespace ostrabel::inventory {

struct StoreHeader {
    bool exists = false;
    std::int32_t applicationId = 0;
    std::int32_t schemaVersion = 0;  // user_version
};

// Throws StoreError when `path` names something that is not a store of ours
// (a folder, a device, an empty file, another format, another program's
// database) or one newer than `knownVersion`; absent files give
// exists = false.  The header's values are those of the main file: a version
// changed since the last checkpoint is in the write-ahead log, which SQLite
// reads afterwards.
StoreHeader InspectStoreFile(const std::string& path, Operation operation, int knownVersion);

// The folder that holds `path` ("." when it names none).
std::string FolderOf(const std::string& path);

}  // namespace ostrabel::inventory
