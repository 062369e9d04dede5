// The store's schema and how an older store is brought up to date.
//
// PRAGMA application_id marks the file as ours; PRAGMA user_version is the
// schema's version.  Migration i (counting from 0) takes a store from version
// i to version i + 1, and a new store is made by running every migration from
// version 0, so that a new version is one more entry at the end of
// Migrations().  Each migration runs in one transaction with the change of
// user_version; a kill in the middle leaves the version before it.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrabel::inventory {

// "OSTB": the application id that marks an inventory of ostrabel.
inline constexpr std::int32_t kApplicationId = 0x4F535442;

struct Migration {
    const char* sql;  // statements of the program's own, never outside text
};

// Every migration of this program, oldest first; the schema version that it
// writes is their count.
const std::vector<Migration>& Migrations();

}  // namespace ostrabel::inventory
