#include "failure_reasons.h"

#include <algorithm>
#include <bit>

#include "ops/echo_text.h"

namespace ostrabel::cli {
namespace {

std::string DottedText(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

}  // namespace

std::vector<std::string> BroadcastInterfaces(const std::vector<InterfaceNetwork>& networks,
                                             const std::string& onlyInterface) {
    std::vector<std::string> names;
    for (const InterfaceNetwork& n : networks) {
        if ((n.address >> 24) == 127 || (!onlyInterface.empty() && n.name != onlyInterface)) {
            continue;
        }
        names.push_back(Escaped(n.name) + " " + DottedText(n.address) + "/" + std::to_string(std::popcount(n.mask)));
    }
    return names;
}

std::string NoAnswerHint(const std::vector<InterfaceNetwork>& networks, const std::string& onlyInterface) {
    const std::vector<std::string> names = BroadcastInterfaces(networks, onlyInterface);
    std::string out = "ostrabel: the request left by ";
    if (names.empty()) {
        out += onlyInterface.empty() ? "no interface with an IPv4 address (is the network up?)"
                                     : Escaped(onlyInterface) + ", which has no IPv4 address";
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    out += "\n";
    out += "ostrabel: a firewall on this PC may drop UDP port 5002 (the answers come to that port)";
    out += onlyInterface.empty()
               ? "; terminals behind a card that is down or has no IPv4 address are not reached"
               : "; --interface kept the request off every other card, behind which terminals are not asked";
    out += onlyInterface.empty() ? " (--interface NAME sends by one card alone)\n" : "\n";
    return out;
}

std::string ReadBackNote(CommandKind kind, bool accepted) {
    if (kind == CommandKind::SetClient) {
        return {};
    }
    return std::string("the ") + (kind == CommandKind::SetServer ? "server address" : "mode") +
           " sent is in the line above; this protocol gives no way to read it back (a search's answer "
           "carries the MAC alone)" +
           (accepted ? std::string(", so \"accepted\" is all that can be seen") : std::string());
}

std::string UnknownInterfaceText(const std::string& name, const std::vector<InterfaceNetwork>& networks) {
    std::vector<std::string> names;
    for (const InterfaceNetwork& n : networks) {
        if ((n.address >> 24) != 127 && std::find(names.begin(), names.end(), n.name) == names.end()) {
            names.push_back(n.name);
        }
    }
    std::string out = "--interface: this machine has no network interface named " + Quoted(name);
    if (!names.empty()) {
        out += " (with an IPv4 address it has ";
        for (std::size_t i = 0; i < names.size(); ++i) {
            out += (i == 0 ? "" : ", ") + Escaped(names[i]);
        }
        out += ")";
    }
    return out;
}

}  // namespace ostrabel::cli
