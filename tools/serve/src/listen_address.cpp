#include "listen_address.h"

#include "ops/address_text.h"

namespace ostrabel::serve {

bool ListenAddress::IsLoopback() const { return ops::IsDottedIpv4(host) && (ops::Ipv4Value(host) >> 24) == 127; }

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
    ListenAddress address;
    const auto colon = text.find(':');
    const std::string_view host = text.substr(0, colon);
    if (!ops::IsDottedIpv4(host)) {
        error = "--listen " + std::string(text) + ": " + ops::NotAnAddress(host) + " (--listen ADDRESS:PORT)";
        return std::nullopt;
    }
    if (host == "0.0.0.0" || host == "255.255.255.255") {
        error = "--listen " + std::string(text) +
                ": name one address of this machine, so that the page knows the name it is asked for "
                "(its Host check and its certificate name it)";
        return std::nullopt;
    }
    address.host = std::string(host);
    if (colon != std::string_view::npos) {
        const std::string_view portText = text.substr(colon + 1);
        const auto port = ops::ParsePort(portText);
        if (!port || *port == 0) {
            error = "--listen " + std::string(text) + ": " + ops::NotAPort(portText);
            return std::nullopt;
        }
        address.port = *port;
    }
    return address;
}

}  // namespace ostrabel::serve
