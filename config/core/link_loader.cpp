#include "link_loader.h"

namespace ostrabel::config {

std::string InstalledLibraryFolder() { return OSTRABEL_LIBRARY_FOLDER; }

std::vector<std::string> LibraryCandidates(const std::string& programFolder, const std::string& libraryFolder) {
    const std::string name = platform::LinkLibraryFileName();
    const char separator = platform::PathSeparator();
    std::vector<std::string> candidates;
    if (!programFolder.empty()) {
        for (const std::string& folder : platform::LibraryFoldersBesideProgram()) {
            candidates.push_back(programFolder + separator + (folder.empty() ? "" : folder + separator) + name);
        }
    }
    if (!libraryFolder.empty()) {
        candidates.push_back(libraryFolder + separator + name);
    }
    return candidates;
}

std::vector<std::string> DefaultLibraryCandidates() { return LibraryCandidates(platform::ProgramFolder()); }

LoadedLibrary LoadFirstLibrary(const std::vector<std::string>& candidates) {
    LoadedLibrary loaded;
    for (const auto& path : candidates) {
        std::string why;
        loaded.handle = platform::LoadLibraryAt(path, &why);
        if (loaded.handle != nullptr) {
            loaded.path = path;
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
