#include "link_loader.h"

namespace ostrabel::config {

std::vector<std::string> LibraryCandidates(const std::string& programFolder) {
    if (programFolder.empty()) {
        return {};
    }
    const std::string name = platform::LinkLibraryFileName();
    return {programFolder + "/" + name, programFolder + "/../lib/" + name};
}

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
