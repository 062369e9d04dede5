// Network namespaces and the terminal's own interface.
//
// A socket belongs to the namespace of the thread that made it, for good.  So
// the program visits each terminal's namespace in turn, makes the terminal's
// socket there and comes back; one event loop then serves every socket.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol.h"

namespace ostrabel::terminal {

// The namespace that the process started in, remembered before anything moves.
class HomeNamespace {
public:
    HomeNamespace();  // throws std::runtime_error when it cannot be read
    ~HomeNamespace();
    HomeNamespace(const HomeNamespace&) = delete;
    HomeNamespace& operator=(const HomeNamespace&) = delete;

    // Runs `body` with the calling thread inside the namespace /run/netns/NAME
    // and brings the thread home again, also when `body` throws.  Before
    // `body` runs it checks that the namespace is neither the home one nor
    // that of process 1 (when that can be read), so that nothing of ours ever
    // binds or sends in the machine's own network.
    void Visit(const std::string& name, const std::function<void()>& body) const;

private:
    void GoHome() const;
    int fd_;
    ino_t inode_;
};

// Notices namespaces that are deleted from /run/netns (scripts/vlan down).
class NamespaceWatch {
public:
    // A watch that sees nothing when /run/netns cannot be watched.
    NamespaceWatch();
    ~NamespaceWatch();
    NamespaceWatch(const NamespaceWatch&) = delete;
    NamespaceWatch& operator=(const NamespaceWatch&) = delete;

    // Readable when a deletion has been seen; -1 for a watch that sees nothing.
    int fd() const { return fd_; }
    // The names deleted since the last call.
    std::vector<std::string> removed() const;

private:
    int fd_ = -1;
};

// The UDP socket of one terminal: port 5002 on all addresses, broadcasts
// allowed, non-blocking.  Must be called inside the terminal's namespace.
int OpenTerminalSocket(const std::string& ns);

struct InterfaceAddress {
    Ipv4 address = 0;
    Ipv4 mask = 0;
};

// The socket of a crowd: that of OpenTerminalSocket, and besides it tells
// the destination address of each datagram (IP_PKTINFO) and has buffers for
// the answers of thousands of terminals at once.  Must be called inside the
// crowd's namespace.
int OpenCrowdSocket(const std::string& ns);

// Every IPv4 address of eth0 in the current namespace, with its mask, as
// rtnetlink lists them.  Throws std::runtime_error on failure.
std::vector<InterfaceAddress> ReadEth0Addresses(const std::string& ns);

// The address and mask of eth0 in the namespace of `socketFd`.
InterfaceAddress ReadEth0(int socketFd, const std::string& ns);

// Moves eth0 of the namespace of `socketFd` to `address`/`mask`.  Throws
// std::runtime_error with the reason when the kernel refuses.
void MoveEth0(int socketFd, const std::string& ns, InterfaceAddress to);

// Makes sure that 255.255.255.255 is routed out of eth0 in the current
// namespace: changing the only address of an interface takes its routes with
// it.  Uses rtnetlink directly; throws std::runtime_error on failure.
void EnsureBroadcastRoute(const std::string& ns);

}  // namespace ostrabel::terminal
