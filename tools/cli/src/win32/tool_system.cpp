// The tool's system side on Windows: a console set to UTF-8 and Windows
// Sockets.
#include "tool_system.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace ostrabel::cli {

void PrepareConsole() {
    // The tool writes UTF-8; a console shows it as such only when told.
    ::SetConsoleOutputCP(CP_UTF8);
    // The same bytes as on Linux, line ends included, so that what scripts
    // read from a pipe or a file does not depend on the system.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::string WhyPortUnavailable(std::uint16_t port) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return "Windows Sockets cannot be started";
    }
    std::string why;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        why = "no socket can be made (error " + std::to_string(::WSAGetLastError()) + ")";
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(port);
        address.sin_addr.s_addr = ::htonl(INADDR_ANY);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = ::WSAGetLastError();
            why = error == WSAEADDRINUSE || error == WSAEACCES
                      ? "another program uses it (pOstrabel or another ostrabel?)"
                      : "error " + std::to_string(error);
        }
        ::closesocket(s);
    }
    ::WSACleanup();
    return why;
}

bool HasNetworkInterface(const std::string& name) {
    std::vector<unsigned char> buffer(64 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    if (::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                               reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size) != NO_ERROR) {
        return false;
    }
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        if (a->AdapterName != nullptr && name == a->AdapterName) {
            return true;
        }
    }
    return false;
}

void SetEnvironment(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }

}  // namespace ostrabel::cli
