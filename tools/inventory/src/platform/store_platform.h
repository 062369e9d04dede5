// What the inventory asks of the system beyond SQLite: where the store lives
// by default, folders only the user may enter, and putting a new file in
// place without ever replacing one that is there.  Paths are UTF-8 on every
// system.  One implementation per system: posix/, win32/.
#pragma once

#include <string>

namespace ostrabel::inventory {

// The store's file when nothing names another: on Linux
// $XDG_STATE_HOME/ostrabel/inventory.sqlite ($HOME/.local/state/... when
// XDG_STATE_HOME is unset, empty or not absolute), on Windows
// %LOCALAPPDATA%\Ostrabel\inventory.sqlite.  Empty, with the reason in
// `why`, when the system names no such folder.
std::string DefaultStorePath(std::string& why);

// Makes `folder` and every missing folder above it, each new one for the
// user alone (0700 on Linux; on Windows the user's own profile folders are
// already private).  False with the reason in `why`.
bool MakePrivateFolders(const std::string& folder, std::string& why);

enum class Placed {
    Done,    // `to` is the file that `from` was; `from` is gone
    Exists,  // another file stands at `to`; both are left as they are
    Failed,  // `why` says why; `from` is left
};
// Gives the finished file `from` the name `to` in one step, unless a file of
// that name exists.
Placed PlaceWithoutReplacing(const std::string& from, const std::string& to, std::string& why);

// What a system error code that SQLite reports (errno, or GetLastError() on
// Windows) means for the store.
enum class SystemFault { DiskFull, NoPermission, Other };
SystemFault ClassifySystemError(int code);

// A path as a program's command line or environment gives it, as UTF-8: on
// Windows that text is in the ANSI code page, on Linux it is taken as it is.
std::string PathFromCommandLine(const std::string& text);

// Who runs this program and on which machine, for the record of a run: the
// user's login name and the host's name; empty when the system names none.
std::string UserName();
std::string HostName();

// A name for a file beside `path` that this process alone uses.
std::string PrivateNameBeside(const std::string& path);

}  // namespace ostrabel::inventory
