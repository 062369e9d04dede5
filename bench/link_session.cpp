#include "link_session.h"

#include <glib.h>

#include <stdexcept>

#include "link_socket.h"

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
        throw std::runtime_error(
            "StartServerListen failed: UDP port 5002 of the PC host is taken or cannot be bound");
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

void LinkSession::pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void LinkSession::runLoopFor(std::chrono::milliseconds span) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(static_cast<guint>(span.count()),
                  [](gpointer data) -> gboolean {
                      g_main_loop_quit(static_cast<GMainLoop*>(data));
                      return G_SOURCE_REMOVE;
                  },
                  loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

}  // namespace ostrabel::bench
