// The page's files, compiled into the program (the build turns every file
// of tools/serve/page/ into bytes of a generated source), so that the page
// needs no file and no network at run time.
#pragma once

#include <string_view>
#include <vector>

namespace ostrabel::serve {

struct PageAsset {
    std::string_view name;  // its path below tools/serve/page/: "index.html"
    std::string_view contentType;
    std::string_view bytes;
};

std::vector<PageAsset> PageAssets();

}  // namespace ostrabel::serve
