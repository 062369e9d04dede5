// The tool's use of the link library: open it and listen on port 5002, search,
// send one command and wait for its answer, close it again.
//
// The library makes the thread that opens it the owner thread and handles its
// replies on that thread's event loop (owner_loop.h); a LinkSession must
// therefore be made, used and destroyed on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config_command.h"
#include "discovery.h"

namespace ostrabel::cli {

class LinkSession {
public:
    // Opens the link and starts listening.  On failure returns null and puts a
    // message for the user into `error`.
    // `interfaceName`, when not empty, keeps the link's broadcasts to that
    // network interface.
    static std::unique_ptr<LinkSession> Start(std::string& error, const std::string& interfaceName = {});
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Broadcasts the search request and collects the answers that arrive
    // within `waitMs`, in the order of their arrival.  Returns nullopt when
    // the link would not take the request.
    std::optional<std::vector<DiscoveryAnswer>> Search(std::int32_t waitMs);

    // Sets the reply wait of the commands; false when the link reports an
    // error (the wait is then set all the same).
    bool SetWaitTime(std::int32_t milliseconds);
    std::int32_t waitTimeMs() const { return waitTimeMs_; }

    // Sends the command with `target` as the target address text and returns
    // the answer's status byte, or StatusNoReply (80).
    std::int32_t Send(const ConfigCommand& command, const std::string& target);

    // Runs the event loop for `milliseconds`, so that answers that come late
    // (several terminals answer a set-mode) are taken in by the link between
    // commands instead of ending the next command's wait.
    void Settle(std::int32_t milliseconds);

    // The receive buffer, in bytes as the system reports them, that the
    // link's socket was granted for its request of `asked` bytes; 0 when
    // unknown.
    int ReceiveBufferGranted(int asked) const;

private:
    LinkSession() = default;

    std::int32_t waitTimeMs_ = 5000;
};

// The library's version text; works without opening the link.
std::string LinkVersion();

}  // namespace ostrabel::cli
