#include "behaviour.h"

#include <algorithm>
#include <variant>

#include "wire/frame.h"

namespace ostrabel::terminal {
namespace {

// Unasked frames carry a reply's shape: this command byte and a status.  With
// two data bytes or more it is no 0x29 command that a terminal would act on.
constexpr std::uint8_t kUnaskedCommand = CmdSetServerAddress;

// 198.18.0.0/15, the network of the virtual LAN's hosts.
bool InTestNetwork(Ipv4 address) { return (address & 0xFFFE0000u) == 0xC6120000u; }

bool SilentTo(Silence silence, Silence kind) { return silence == kind || silence == Silence::All; }

Note Ignored(const std::string& reason) {
    Note note{"ignored", {}};
    note.fields.Add("reason", reason);
    return note;
}

Note Refused(const char* command, const std::string& reason) {
    Note note{"refused", {}};
    note.fields.Add("command", command).Add("reason", reason);
    return note;
}

Note Applied(const char* command, const Settings& settings) {
    Note note{"applied", {}};
    note.fields.Add("command", command).AddObject("settings", SettingsJson(settings));
    return note;
}

// The status of the reply, or the refusal and why.
struct Outcome {
    std::uint8_t status;
    std::vector<Note> notes;
};

Outcome ApplyServerAddress(const ServerAddressRequest& request, std::uint8_t status, Response& response) {
    if (!request.address) {
        return {kStatusRefused, {Refused("29", "server address '" + request.addressText + "' is no IPv4 address")}};
    }
    response.settings.serverIp = *request.address;
    response.settings.serverPort = request.port;
    return {status, {Applied("29", response.settings)}};
}

Outcome ApplyClientAddress(const ClientAddressRequest& request, std::uint8_t status, const Knobs& knobs,
                           const TerminalState& state, const HeldByOurTerminal& heldByOurTerminal, Response& response) {
    std::string problem;
    if (!request.address) {
        problem = "client address '" + request.addressText + "' is no IPv4 address";
    } else if (!request.gateway) {
        problem = "gateway '" + request.gatewayText + "' is no IPv4 address";
    } else if (!request.mask || !IsContiguousMask(*request.mask)) {
        problem = "subnet mask '" + request.maskText + "' is no contiguous IPv4 mask";
    }
    if (!problem.empty()) {
        return {kStatusRefused, {Refused("6e", problem)}};
    }
    const Ipv4 address = *request.address;
    Outcome outcome{status, {}};
    if (knobs.moveAddress && !InTestNetwork(address)) {
        // Our hosts carry test-network addresses only, so that nothing that
        // leaks from a virtual LAN can be mistaken for a real network.  The
        // terminal takes the settings and keeps its interface where it is.
        Note kept{"kept", {}};
        kept.fields.Add("address", Ipv4Text(state.eth0.address))
            .Add("reason", Ipv4Text(address) + " lies outside the test network 198.18.0.0/15");
        outcome.notes.push_back(std::move(kept));
    } else if (knobs.moveAddress && address != state.eth0.address &&
               (heldByOurTerminal(address) || address == state.lastPc)) {
        // Taking another terminal's address or the PC's would make the
        // terminals take the PC for one of theirs, or that terminal for the PC.
        return {kStatusRefused, {Refused("6e", Ipv4Text(address) + " is in use on this LAN")}};
    } else if (knobs.moveAddress) {
        response.moveTo = InterfaceAddress{address, *request.mask};
    }
    response.settings.clientIp = address;
    response.settings.clientPort = request.port;
    response.settings.gateway = *request.gateway;
    response.settings.mask = *request.mask;
    outcome.notes.push_back(Applied("6e", response.settings));
    return outcome;
}

}  // namespace

TerminalState InitialState(const Mac& mac, InterfaceAddress eth0) {
    TerminalState state;
    state.mac = mac;
    state.eth0 = eth0;
    state.settings.clientIp = eth0.address;
    state.settings.mask = eth0.mask;
    state.settings.gateway = (eth0.address & eth0.mask) | 1;
    state.settings.serverIp = state.settings.gateway;
    return state;
}

Response Respond(const Request& request, const Knobs& knobs, const TerminalState& state,
                 const HeldByOurTerminal& heldByOurTerminal) {
    Response response;
    response.settings = state.settings;
    response.searchesHeard = state.searchesHeard;
    response.commandsAnswered = state.commandsAnswered;
    if (const auto* notForUs = std::get_if<NotForUs>(&request)) {
        response.notes.push_back(Ignored(notForUs->reason));
        return response;
    }
    if (std::holds_alternative<SearchRequest>(request)) {
        response.searchesHeard = state.searchesHeard + 1;
        if (SilentTo(knobs.silent, Silence::Searches)) {
            response.notes.push_back(Ignored("silent to searches"));
        } else if (state.searchesHeard < knobs.missSearches) {
            response.notes.push_back(Ignored("misses search " + std::to_string(response.searchesHeard) +
                                             " of the first " + std::to_string(knobs.missSearches)));
        } else {
            response.answer = Answer{CmdDiscover, DiscoveryAnswerData(state.mac, state.settings)};
        }
        return response;
    }
    if (SilentTo(knobs.silent, Silence::Commands)) {
        response.notes.push_back(Ignored("silent to commands"));
        return response;
    }
    const std::uint8_t status = knobs.statuses.empty()
                                    ? knobs.status
                                    : knobs.statuses[std::min<std::size_t>(
                                          static_cast<std::size_t>(state.commandsAnswered), knobs.statuses.size() - 1)];
    response.commandsAnswered = state.commandsAnswered + 1;
    Outcome outcome{status, {}};
    std::uint8_t command = 0;
    if (const auto* server = std::get_if<ServerAddressRequest>(&request)) {
        command = CmdSetServerAddress;
        outcome = ApplyServerAddress(*server, status, response);
    } else if (const auto* client = std::get_if<ClientAddressRequest>(&request)) {
        command = CmdSetClientAddress;
        outcome = ApplyClientAddress(*client, status, knobs, state, heldByOurTerminal, response);
    } else if (const auto* mode = std::get_if<ModeRequest>(&request)) {
        command = CmdSetMode;
        response.settings.mode = mode->mode;
        outcome.notes.push_back(Applied("79", response.settings));
    }
    response.notes = std::move(outcome.notes);
    response.answer =
        Answer{knobs.replyCommand.value_or(command), ReplyData(outcome.status, knobs.replyData, knobs.replyLength)};
    return response;
}

Response MoveFailed(const Knobs& knobs, const TerminalState& state, const std::string& reason) {
    Response response;
    response.settings = state.settings;
    response.notes.push_back(Refused("6e", reason));
    response.answer = Answer{CmdSetClientAddress, ReplyData(kStatusRefused, knobs.replyData, knobs.replyLength)};
    return response;
}

Response KeepAddress(Response planned, const TerminalState& state, const std::string& reason) {
    planned.moveTo.reset();
    Note kept{"kept", {}};
    kept.fields.Add("address", Ipv4Text(state.eth0.address)).Add("reason", reason);
    planned.notes.insert(planned.notes.begin(), std::move(kept));
    return planned;
}

Delivery DeliveryOf(const Answer& answer, const Knobs& knobs, Ipv4 requester, int jitterMs) {
    Delivery delivery;
    delivery.datagram = AnswerDatagram(answer.command, answer.data, knobs.badCheck, knobs.doubleFrame);
    delivery.to = knobs.replyTo == ReplyTo::Broadcast ? std::nullopt : std::optional(requester);
    delivery.copies = knobs.answers;
    delivery.delayMs = knobs.delayMs + jitterMs;
    return delivery;
}

Delivery UnaskedDelivery(const Knobs& knobs, const TerminalState& state) {
    Delivery delivery;
    delivery.datagram = frame::BuildFrame(kUnaskedCommand, ReplyData(knobs.status, knobs.replyData, knobs.replyLength));
    const bool broadcast = knobs.replyTo == ReplyTo::Broadcast || !state.lastPc;
    delivery.to = broadcast ? std::nullopt : state.lastPc;
    delivery.delayMs = knobs.unaskedMs;
    return delivery;
}

JsonLine SettingsJson(const Settings& settings) {
    JsonLine json;
    json.Add("client_ip", Ipv4Text(settings.clientIp))
        .Add("client_port", static_cast<int>(settings.clientPort))
        .Add("gateway", Ipv4Text(settings.gateway))
        .Add("mask", Ipv4Text(settings.mask))
        .Add("server_ip", Ipv4Text(settings.serverIp))
        .Add("server_port", static_cast<int>(settings.serverPort))
        .Add("mode", static_cast<int>(settings.mode));
    return json;
}

}  // namespace ostrabel::terminal
