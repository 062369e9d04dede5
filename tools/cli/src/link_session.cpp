#include "link_session.h"

#include <mutex>
#include <utility>

#include "ostrabel/ostrabel.h"
#include "owner_loop.h"
#include "tool_system.h"
#include "wire.h"

namespace ostrabel::cli {
namespace {

using wire::kLinkPort;

// Answers travel from the library's receive thread, where the callback runs,
// to the main thread through this inbox.  The callback only copies what it
// needs out of the lent record.
std::mutex g_inboxMutex;
std::vector<DiscoveryAnswer> g_inbox;

void OSTRABEL_CALL OnDiscoveryAnswer(const DatagramRecord* record, int32_t size) {
    if (record == nullptr) {
        return;
    }
    if (auto answer = ReadDiscoveryAnswer(*record, size)) {
        std::lock_guard lock(g_inboxMutex);
        g_inbox.push_back(std::move(*answer));
    }
}

}  // namespace

std::unique_ptr<LinkSession> LinkSession::Start(std::string& error, const std::string& interfaceName) {
    if (!interfaceName.empty()) {
        if (!HasNetworkInterface(interfaceName)) {
            error = "--interface: this machine has no network interface named " + interfaceName;
            return nullptr;
        }
        // The link reads the interface from its environment when it starts.
        SetEnvironment("OSTRABEL_INTERFACE", interfaceName);
    }
    if (OpenDevice(OnDiscoveryAnswer) != 1) {
        error = "cannot open the link library";
        return nullptr;
    }
    std::unique_ptr<LinkSession> session(new LinkSession);
    // "127.0.0.1" is the link's name for all local interfaces.
    if (StartServerListen("127.0.0.1", kLinkPort) != 1) {
        const std::string why = WhyPortUnavailable(static_cast<std::uint16_t>(kLinkPort));
        error = "cannot listen on UDP port 5002" + (why.empty() ? std::string() : ": " + why);
        session.reset();
        return nullptr;
    }
    return session;
}

LinkSession::~LinkSession() {
    StopServerListen();
    CloseDevice();
}

std::optional<std::vector<DiscoveryAnswer>> LinkSession::Search(std::int32_t waitMs) {
    {
        std::lock_guard lock(g_inboxMutex);
        g_inbox.clear();
    }
    const auto request = wire::DiscoveryRequest();
    ConnectTcpTerminal("0.0.0.0", kLinkPort);
    if (WriteTcpData(request.data(), static_cast<std::int32_t>(request.size())) == 0) {
        return std::nullopt;
    }
    owner_loop::RunFor(std::chrono::milliseconds(waitMs));
    std::lock_guard lock(g_inboxMutex);
    return std::exchange(g_inbox, {});
}

bool LinkSession::SetWaitTime(std::int32_t milliseconds) {
    waitTimeMs_ = milliseconds;
    return ::SetWaitTime(milliseconds) == 0;
}

std::int32_t LinkSession::Send(const ConfigCommand& command, const std::string& target) {
    const std::vector<std::uint8_t> data = CommandData(command);
    ConnectTcpTerminal(target.c_str(), kLinkPort);
    // A frame that arrived since the last command would otherwise be taken
    // for this command's answer.
    owner_loop::Drain();
    return SendCommand(CommandCode(command), data.data(), static_cast<std::int32_t>(data.size()), nullptr, 0);
}

void LinkSession::Settle(std::int32_t milliseconds) { owner_loop::RunFor(std::chrono::milliseconds(milliseconds)); }

int LinkSession::ReceiveBufferGranted(int asked) const {
    // The library reports nothing of its socket's options; a socket of our
    // own in the same process, asked the same way, is granted the same.
    return SocketReceiveBufferGranted(asked);
}

std::string LinkVersion() {
    char text[64] = {};
    RecvEdition(text);
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace ostrabel::cli
