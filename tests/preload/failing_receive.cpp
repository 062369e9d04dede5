// A socket that keeps failing: every recvmmsg, recvmsg and recvfrom on a UDP
// socket bound to port 5002 (the link's) fails with EIO, as a broken driver
// or a socket in a bad state might fail them, while every other socket of
// the process (a test's peers, the kernel's netlink) works as usual.  Put
// ahead of the C library, these definitions take the place of its own for
// the whole process; the C library's are reached through dlsym(RTLD_NEXT).
#include "failing_receive.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> g_failing{true};
std::atomic<long> g_failed{0};

// A UDP socket of IPv4 bound to the link's port.
bool IsLinkSocket(int fd) {
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_DGRAM) {
        return false;
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET &&
           ntohs(local.sin_port) == 5002;
}

bool Fails(int fd) {
    if (!g_failing.load() || !IsLinkSocket(fd)) {
        return false;
    }
    g_failed.fetch_add(1);
    errno = EIO;
    return true;
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void ostrabel_fail_receives(int on) { g_failing.store(on != 0); }

long ostrabel_failed_receives() { return g_failed.load(); }

int recvmmsg(int fd, mmsghdr* vector, unsigned int length, int flags, timespec* timeout) {
    using Function = int (*)(int, mmsghdr*, unsigned int, int, timespec*);
    static const auto next = Next<Function>("recvmmsg");
    return Fails(fd) ? -1 : next(fd, vector, length, flags, timeout);
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
    using Function = ssize_t (*)(int, msghdr*, int);
    static const auto next = Next<Function>("recvmsg");
    return Fails(fd) ? -1 : next(fd, message, flags);
}

ssize_t recvfrom(int fd, void* buffer, size_t length, int flags, sockaddr* from, socklen_t* fromLength) {
    using Function = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
    static const auto next = Next<Function>("recvfrom");
    return Fails(fd) ? -1 : next(fd, buffer, length, flags, from, fromLength);
}
}
