// Where the program looks for the link library, and loading it from there.
#pragma once

#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace ostrabel::config {

// The absolute paths tried, in order: the program's own folder, then the
// installed library folder beside it (../lib).  Never a bare file name: a
// search that includes the current directory would run any file of that name
// found there as our own code.
std::vector<std::string> LibraryCandidates(const std::string& programFolder);

struct LoadedLibrary {
    platform::LibraryHandle handle = nullptr;
    std::string path;   // the path it was loaded from
    std::string error;  // why none could be loaded, one line per path tried
};

// Loads the first candidate that loads.
LoadedLibrary LoadFirstLibrary(const std::vector<std::string>& candidates);

}  // namespace ostrabel::config
