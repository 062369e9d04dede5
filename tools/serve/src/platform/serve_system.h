// What the server asks of the system beside its sockets: random bytes from
// the system's own generator, files that only their owner may read, the
// state folder, and whether a process still lives.  One implementation per
// system: platform/posix/, platform/win32/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrabel::serve {

// `count` bytes from the system's cryptographic generator (getrandom on
// Linux, BCryptGenRandom on Windows); nullopt when it gave none, which the
// caller must treat as fatal: a token from anything weaker is no secret.
std::optional<std::vector<std::uint8_t>> SystemRandomBytes(std::size_t count);

// The text of a file that holds a secret, read only when the file is a
// regular file that no one but its owner may read or write (on Linux: no
// group or other bits in its mode).  Nullopt with the reason in `error`
// otherwise; `maxBytes` bounds what is read.
std::optional<std::string> ReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& error);

// Writes `text` to `path` afresh, readable and writable by its owner alone
// (mode 0600 on Linux) from the moment it exists, through a file beside it
// that is renamed into place, so that no reader sees half of it.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error);

// The tool's state folder: $XDG_STATE_HOME/ostrabel, else
// ~/.local/state/ostrabel on Linux; %LOCALAPPDATA%\ostrabel on Windows.
// Empty when the system names no home.
std::string StateFolder();

// The state folder of the site PC's service (ostrabel-serve.service):
// /var/lib/ostrabel on Linux; empty where there is none.
std::string SystemStateFolder();

// Makes `path` and its missing parents, the last one for its owner alone.
bool MakePrivateFolder(const std::string& path, std::string& error);

// This process's id, and whether the process `pid` still runs.
std::int64_t OwnProcessId();
bool ProcessRuns(std::int64_t pid);

// Calls `stop` once, on a thread of its own, when the user asks the process
// to end (Ctrl+C, SIGTERM from systemd; Ctrl+C or the console's closing on
// Windows), instead of ending it at once.  Called before any other thread
// starts, so that the request reaches this one alone.
void OnStopRequest(std::function<void()> stop);

// The path separator of the system, for joining a folder and a file name.
char PathSeparator();

}  // namespace ostrabel::serve
