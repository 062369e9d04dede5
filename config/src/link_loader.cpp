/*
 * Builds the ordered paths at which the link library may lie and loads the first one that works.
 * LoadFirstLibrary takes such a list and returns the handle and its path, or the collected reasons
 * for failure, in one LoadedLibrary.
 */
#include "link_loader.h"

namespace ostrabel::config {

std::string InstalledLibraryFolder() { return OSTRABEL_LIBRARY_FOLDER; }

std::vector<std::string> LibraryCandidates(const std::string& programFolder,
                                           const std::string& libraryFolder) {
    const std::string name = platform::LinkLibraryFileName();
    std::vector<std::string> candidates;
    // An unknown folder adds no path; joined anyway, it would yield "/" plus the name, a file in
    // the root directory.
    if (!programFolder.empty()) {
        candidates.push_back(programFolder + "/" + name);
        candidates.push_back(programFolder + "/../lib/" + name);
    }
    if (!libraryFolder.empty()) {
        candidates.push_back(libraryFolder + "/" + name);
    }
    return candidates;
}

LoadedLibrary LoadFirstLibrary(const std::vector<std::string>& candidates) {
    LoadedLibrary loaded;
    for (const auto& path : candidates) {
        std::string why;
        loaded.handle = platform::LoadLibraryAt(path, &why);
        if (loaded.handle != nullptr) {
            loaded.path = path;
            // A success drops the reasons gathered from earlier candidates, so error is empty
            // whenever handle is set.
            loaded.error.clear();
            return loaded;
        }
        if (!loaded.error.empty()) {
            loaded.error += "\n";
        }
        loaded.error += why;
    }
    if (candidates.empty()) {
        loaded.error = "the program's own folder cannot be found";
    }
    return loaded;
}

}  // namespace ostrabel::config
