// What one simulated terminal does, as pure functions: a request, the
// terminal's knobs and its state go in; the answer, the new settings, a move
// of its interface and the lines for the events file come out.  Nothing here
// touches a socket, a namespace, the clock or the events file, so every
// terminal of a process (however they share sockets) runs the same rules.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "event_log.h"
#include "knobs.h"
#include "netns.h"
#include "protocol.h"

namespace ostrabel::terminal {

// What a terminal knows about itself.
struct TerminalState {
    Mac mac{};
    Settings settings;
    InterfaceAddress eth0;       // its interface, as the LAN has it now
    std::optional<Ipv4> lastPc;  // the last host that spoke to it
    int searchesHeard = 0;       // search requests received so far
    int commandsAnswered = 0;    // command replies given so far
};

// A terminal's state when the LAN has just made it: its own address and
// mask, the first host of its network as gateway and server.
TerminalState InitialState(const Mac& mac, InterfaceAddress eth0);

// A line for the events file, without the time and the terminal's name.
struct Note {
    std::string event;
    JsonLine fields;
};

// An answer frame to send: the command that it answers and its data.
struct Answer {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> data;
};

struct Response {
    std::optional<Answer> answer;  // none: the terminal stays silent
    Settings settings;             // the settings from now on
    int searchesHeard = 0;         // the count from now on
    int commandsAnswered = 0;      // the count from now on
    // Where eth0 must move before the answer goes out.  Should the move
    // fail, MoveFailed gives the response instead.
    std::optional<InterfaceAddress> moveTo;
    std::vector<Note> notes;
};

// True for an address that another of this process's terminals holds.
using HeldByOurTerminal = std::function<bool(Ipv4)>;

// What the terminal does with `request` from its PC.
Response Respond(const Request& request, const Knobs& knobs, const TerminalState& state,
                 const HeldByOurTerminal& heldByOurTerminal);

// The response to a client address command whose move of eth0 the kernel
// refused for `reason`: a refusal, the settings unchanged.
Response MoveFailed(const Knobs& knobs, const TerminalState& state, const std::string& reason);

// The response of a terminal that cannot move its interface (a crowd
// terminal, whose eth0 is shared): `planned` with its settings, but the
// address kept, and a "kept" line that says why before the others.
Response KeepAddress(Response planned, const TerminalState& state, const std::string& reason);

// How an answer goes out: the datagram, sent `copies` times, `delayMs` after
// the request, to `to` (none: broadcast).
struct Delivery {
    std::vector<std::uint8_t> datagram;
    std::optional<Ipv4> to;
    int copies = 1;
    int delayMs = 0;
};

// `jitterMs` is the random share of the delay, already drawn from
// 0..knobs.jitterMs.
Delivery DeliveryOf(const Answer& answer, const Knobs& knobs, Ipv4 requester, int jitterMs);

// The next unasked frame: a reply's shape, to the last PC (or to everyone
// when there was none or the terminal answers by broadcast).
Delivery UnaskedDelivery(const Knobs& knobs, const TerminalState& state);

// The settings as the events file shows them.
JsonLine SettingsJson(const Settings& settings);

}  // namespace ostrabel::terminal
