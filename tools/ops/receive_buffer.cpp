#include "ops/receive_buffer.h"

namespace ostrabel::ops {

std::string ReceiveBufferWarning(int asked, int granted) {
    if (granted <= 0 || granted >= asked) {
        return {};
    }
    return "warning: the system grants the link a socket receive buffer of " + std::to_string(granted / 1024) +
           " KiB, less than the " + std::to_string(asked / 1024) +
           " KiB it asks for: when many terminals answer at once, some answers may be lost\n"
           "  (the search's rounds make up for them, at the cost of time).\n"
           "  The limit is net.core.rmem_max; as root, `sysctl -w net.core.rmem_max=" +
           std::to_string(asked) +
           "` raises it until the next boot (a file in /etc/sysctl.d/\n"
           "  keeps it), or run ostrabel as root.\n";
}

}  // namespace ostrabel::ops
