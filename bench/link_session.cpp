#include "link_session.h"

#include <stdexcept>

#include "link_socket.h"
#include "src/platform/owner_loop.h"

namespace ostrabel::bench {

LinkSession::LinkSession(DiscoveryCallback callback) {
    if (OpenDevice(callback) != 1) {
        throw std::runtime_error("OpenDevice failed: the link library cannot be opened");
    }
}

LinkSession::~LinkSession() {
    stop();
    CloseDevice();
}

std::chrono::duration<double> LinkSession::listen() {
    const auto begin = std::chrono::steady_clock::now();
    if (StartServerListen("127.0.0.1", kLinkPort) != 1) {
        throw std::runtime_error("StartServerListen failed: UDP port 5002 of the PC host is taken or cannot be bound");
    }
    listening_ = true;
    return std::chrono::steady_clock::now() - begin;
}

void LinkSession::stop() {
    if (listening_) {
        StopServerListen();
        listening_ = false;
    }
}

int LinkSession::socket() const { return listening_ ? FindUdpSocketOnPort(kLinkPort) : -1; }

void LinkSession::pump() { owner_loop::Drain(); }

void LinkSession::runLoopFor(std::chrono::milliseconds span) { owner_loop::RunFor(span); }

}  // namespace ostrabel::bench
