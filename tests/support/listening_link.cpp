// The usual starting point of a test in the LAN, through the library's exports.
#include <stdexcept>

#include "link_test_support.h"

namespace ostrabel::test {

ListeningLink::ListeningLink(DiscoveryCallback callback) {
    Lan();
    RequireTestNamespace();
    Discoveries::Clear();
    if (OpenDevice(callback) != 1) {
        throw std::runtime_error("OpenDevice failed");
    }
    if (StartServerListen("127.0.0.1", 5002) != 1) {
        CloseDevice();
        throw std::runtime_error("StartServerListen failed");
    }
}

ListeningLink::~ListeningLink() {
    StopServerListen();
    CloseDevice();
}

}  // namespace ostrabel::test
