// Opening the tool's files so that nothing waits on them: a plan that is
// read and the log that is appended to.  One implementation per system:
// posix/, win32/.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace ostrabel::cli {

// Opens `path` to be read such that no read can wait for data: a kernel
// interface that looks like a regular file but whose read waits (/proc/kmsg)
// is refused before it is opened, and anything that is not a regular file
// once open is refused too.  Null, with the reason in `error`, when the file
// cannot be opened or is refused.
std::FILE* OpenWithoutWaiting(const std::string& path, std::string& error);

// Opens `path` to append the run's log, made when it does not exist, such
// that opening it cannot wait: a FIFO, a socket or a device is refused
// before it is opened (a FIFO without a reader would keep the run waiting
// before anything is sent, a device may do anything with what it is given),
// unless it is this process's own standard output or error (/dev/stdout,
// /dev/stderr).  The file is unbuffered: each write goes to the system at
// once.  Null, with the reason in `error`, when the file cannot be opened or
// is refused.
std::FILE* OpenLogToAppend(const std::string& path, std::string& error);

// Writes `text` whole to `file` (opened by OpenLogToAppend).  The system's
// reason when it could not be written whole (a full disk, an I/O error, a
// pipe whose reader has gone); a pipe's reader that has gone does not end
// the process.
std::optional<std::string> WriteWhole(std::FILE* file, const std::string& text);

}  // namespace ostrabel::cli
