#include "receive_buffer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace ostrabel::cli {

int GrantedReceiveBuffer(int asked) {
    // The library reports nothing of its socket's options; a socket of our
    // own in the same process, asked the same way, is granted the same.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    }
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) {
        granted = 0;
    }
    ::close(fd);
    return granted;
}

std::string ReceiveBufferWarning(int asked, int granted) {
    if (granted <= 0 || granted >= asked) {
        return {};
    }
    return "warning: the system grants the link a socket receive buffer of " +
           std::to_string(granted / 1024) + " KiB, less than the " + std::to_string(asked / 1024) +
           " KiB it asks for: when many terminals answer at once, some answers may be lost.\n"
           "  The limit is net.core.rmem_max; as root, `sysctl -w net.core.rmem_max=" +
           std::to_string(asked) + "` raises it (or run ostrabel as root).\n";
}

}  // namespace ostrabel::cli
