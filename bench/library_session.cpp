#include "library_session.h"

#include <stdexcept>

#include "link_socket.h"
#include "src/platform/owner_loop.h"

namespace ostrabel::bench {

LibrarySession::LibrarySession(DiscoveryCallback callback) {
    if (OpenDevice(callback) != 1) {
        throw std::runtime_error("OpenDevice failed: the link library cannot be opened");
    }
}

LibrarySession::~LibrarySession() {
    Stop();
    CloseDevice();
}

std::chrono::duration<double> LibrarySession::Listen() {
    const auto begin = std::chrono::steady_clock::now();
    if (StartServerListen("127.0.0.1", kLinkPort) != 1) {
        throw std::runtime_error("StartServerListen failed: UDP port 5002 of the PC host is taken or cannot be bound");
    }
    listening_ = true;
    return std::chrono::steady_clock::now() - begin;
}

void LibrarySession::Stop() {
    if (listening_) {
        StopServerListen();
        listening_ = false;
    }
}

int LibrarySession::Socket() const { return listening_ ? FindUdpSocketOnPort(kLinkPort) : -1; }

void LibrarySession::Pump() { owner_loop::Drain(); }

void LibrarySession::RunLoopFor(std::chrono::milliseconds span) { owner_loop::RunFor(span); }

}  // namespace ostrabel::bench
