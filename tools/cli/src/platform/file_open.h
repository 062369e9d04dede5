// Opening a plan file so that reading it cannot wait.  One implementation per
// system: posix/, win32/.
#pragma once

#include <cstdio>
#include <string>

namespace ostrabel::cli {

// Opens `path` to be read such that no read can wait for data: a kernel
// interface that looks like a regular file but whose read waits (/proc/kmsg)
// is refused before it is opened, and anything that is not a regular file
// once open is refused too.  Null, with the reason in `error`, when the file
// cannot be opened or is refused.
std::FILE* OpenWithoutWaiting(const std::string& path, std::string& error);

}  // namespace ostrabel::cli
