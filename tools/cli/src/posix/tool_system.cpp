// The tool's system side on Linux: POSIX sockets.
#include "tool_system.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ostrabel::cli {

void PrepareConsole() {}

std::string WhyPortUnavailable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::strerror(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    std::string why;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = errno == EADDRINUSE ? "another program uses it (pOstrabel or another ostrabel?)"
                                  : std::strerror(errno);
    }
    ::close(fd);
    return why;
}

bool HasNetworkInterface(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

void SetEnvironment(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace ostrabel::cli
