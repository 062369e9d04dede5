#include "schema.h"

namespace ostrabel::inventory {

// The manual page (packaging/) describes these tables; a change here goes
// there too.
const std::vector<Migration>& Migrations() {
    static const std::vector<Migration> migrations = {
        // Version 1.
        {R"sql(
CREATE TABLE network (
    id          INTEGER PRIMARY KEY,
    interface   TEXT NOT NULL,
    subnet      TEXT NOT NULL,
    last_search INTEGER NOT NULL DEFAULT 0,
    UNIQUE (interface, subnet)
);
CREATE TABLE terminal (
    mac         TEXT NOT NULL,
    network     INTEGER NOT NULL,
    address     TEXT NOT NULL,
    first_seen  INTEGER NOT NULL,
    last_seen   INTEGER NOT NULL,
    last_search INTEGER NOT NULL,
    searches    INTEGER NOT NULL,
    PRIMARY KEY (mac, network)
) WITHOUT ROWID;
CREATE INDEX terminal_by_network ON terminal (network, last_search);
CREATE TABLE run (
    id          INTEGER PRIMARY KEY,
    time        INTEGER NOT NULL,
    subcommand  TEXT NOT NULL,
    arguments   TEXT NOT NULL,
    user        TEXT NOT NULL,
    host        TEXT NOT NULL,
    exit_code   INTEGER
);
CREATE TABLE search (
    id          INTEGER PRIMARY KEY,
    run         INTEGER NOT NULL,
    time        INTEGER NOT NULL,
    terminals   INTEGER NOT NULL DEFAULT 0,
    new         INTEGER NOT NULL DEFAULT 0,
    moved       INTEGER NOT NULL DEFAULT 0,
    missing     INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE change (
    id          INTEGER PRIMARY KEY,
    run         INTEGER NOT NULL,
    time        INTEGER NOT NULL,
    command     TEXT NOT NULL,
    mac         TEXT,
    address     TEXT,
    port        INTEGER,
    gateway     TEXT,
    mask        TEXT,
    mode        TEXT,
    result      TEXT NOT NULL,
    status      INTEGER,
    verify      TEXT NOT NULL DEFAULT ''
);
CREATE INDEX change_by_mac ON change (mac, id);
CREATE INDEX change_by_run ON change (run);
CREATE TABLE accepted (
    mac         TEXT NOT NULL,
    command     TEXT NOT NULL,
    address     TEXT,
    port        INTEGER,
    gateway     TEXT,
    mask        TEXT,
    mode        TEXT,
    change      INTEGER NOT NULL,
    time        INTEGER NOT NULL,
    PRIMARY KEY (mac, command)
) WITHOUT ROWID;
)sql"},
        // Version 2: the index of the terminals by network and last search
        // went; every search rewrote each of its entries, which cost a search
        // more than the count of a network's missing terminals it served.
        {"DROP INDEX IF EXISTS terminal_by_network;"},
    };
    return migrations;
}

}  // namespace ostrabel::inventory
