// Where the server listens: --listen ADDR[:PORT], an IPv4 address of this
// machine and a TCP port (5080 unless given).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrabel::serve {

inline constexpr std::uint16_t kDefaultServePort = 5080;
inline constexpr const char* kDefaultListenHost = "127.0.0.1";

struct ListenAddress {
    std::string host = kDefaultListenHost;
    std::uint16_t port = kDefaultServePort;

    // 127.0.0.0/8: only this machine reaches it, so plain HTTP may serve
    // there; anywhere else the server speaks TLS alone.
    bool IsLoopback() const;
    std::string text() const { return host + ":" + std::to_string(port); }
};

// Nullopt with a message naming what is wrong.  0.0.0.0 is refused: the
// page must know the one name under which it is asked for (its Host check
// and its certificate name it), so one address of this machine is given.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);

}  // namespace ostrabel::serve
