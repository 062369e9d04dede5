// The link library as the program drives it, for benchmarks: opened on the
// calling thread (which becomes the owner thread, with the default GLib main
// context as its loop), listening on port 5002 of the PC host, and closed at
// the end of scope.
#pragma once

#include <chrono>
#include <cstdint>

#include "ostrabel/ostrabel.h"
#include "wire/wire.h"

namespace ostrabel::bench {

using wire::kLinkPort;
// The discovery request that the program broadcasts.
inline const auto kDiscoveryRequest = wire::DiscoveryRequest();

class LibrarySession {
public:
    // Opens the library with `callback`; throws std::runtime_error when it
    // cannot be opened.  The caller has checked the thread's namespace.
    explicit LibrarySession(DiscoveryCallback callback);
    ~LibrarySession();  // stops listening and closes the library
    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // StartServerListen("127.0.0.1", 5002), as the program calls it; returns
    // how long the call took (it includes the library's settling sleep).
    // Throws when it fails.
    std::chrono::duration<double> Listen();
    void Stop();
    bool listening() const { return listening_; }

    // The library's own socket (found by its port), or -1 when not listening.
    int Socket() const;

    // Runs what the owner thread's loop has ready, without blocking.
    static void Pump();
    // Runs the owner thread's loop for `span`, as an idle program would.
    static void RunLoopFor(std::chrono::milliseconds span);

private:
    bool listening_ = false;
};

}  // namespace ostrabel::bench
