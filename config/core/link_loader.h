// Where the program looks for the link library, and loading it from there.
#pragma once

#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace ostrabel::config {

// The folder that an install puts the library into, fixed at build time
// (/usr/lib/x86_64-linux-gnu for the Debian package); empty where the library
// always lies beside the program, as on Windows.
std::string InstalledLibraryFolder();

// The absolute paths tried, in order: the program's own folder, the library
// folder beside it where the platform has one (../lib, as in the build tree),
// then `libraryFolder`, the installed one.  Never a bare file name: a search that includes the current
// directory would run any file of that name found there as our own code.
std::vector<std::string> LibraryCandidates(const std::string& programFolder,
                                           const std::string& libraryFolder = InstalledLibraryFolder());

// The candidates of the running program: what both windows try by default.
std::vector<std::string> DefaultLibraryCandidates();

struct LoadedLibrary {
    platform::LibraryHandle handle = nullptr;
    std::string path;   // the path it was loaded from
    std::string error;  // why none could be loaded, one line per path tried
};

// Loads the first candidate that loads.
LoadedLibrary LoadFirstLibrary(const std::vector<std::string>& candidates);

}  // namespace ostrabel::config
