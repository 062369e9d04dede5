// What a terminal does with each request, without a socket or a namespace:
// requests, knobs and state in; the answer, the settings, the move of its
// interface and the events out.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "behaviour.h"
#include "wire/frame.h"

namespace ostrabel::terminal {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr Ipv4 kOwnAddress = 0xC6120107u;     // 198.18.1.7
constexpr Ipv4 kOtherTerminal = 0xC6120108u;  // 198.18.1.8
constexpr Ipv4 kPc = 0xC6120001u;             // 198.18.0.1
constexpr Ipv4 kFreeAddress = 0xC6120250u;    // 198.18.2.80
constexpr Ipv4 kOutside = 0x0A000005u;        // 10.0.0.5
constexpr Ipv4 kMask = 0xFFFE0000u;

// The usual starting point: terminal 7 after it has already heard from a PC. The lastPc set here
// gives unasked replies a target, and tests that need a terminal without a PC must reset it or
// call InitialState directly.
TerminalState Terminal() {
    TerminalState state = InitialState(DefaultMac(7), {kOwnAddress, kMask});
    state.lastPc = kPc;
    return state;
}

// Builds the request as if it had been parsed: each field carries both its text and its value, and
// an empty optional means that the text did not parse. The refusal reasons quote the text, so a
// missing gateway reads 'gate' and a missing mask reads '' in the expected messages.
ClientAddressRequest Client(Ipv4 address, std::uint16_t port = 6000, std::optional<Ipv4> gateway = kPc,
                            std::optional<Ipv4> mask = kMask) {
    ClientAddressRequest r;
    r.address = address;
    r.addressText = Ipv4Text(address);
    r.port = port;
    r.gateway = gateway;
    r.gatewayText = gateway ? Ipv4Text(*gateway) : "gate";
    r.mask = mask;
    r.maskText = mask ? Ipv4Text(*mask) : "";
    return r;
}

// The value comes from parsing the text, so "host.example" gives a request whose text is kept for
// the refusal while its address is missing.
ServerAddressRequest Server(const std::string& text, std::uint16_t port) { return {port, text, ParseIpv4(text)}; }

// Starts from default knobs, so a case states only what differs from them.
Knobs With(const std::function<void(Knobs&)>& change) {
    Knobs knobs;
    change(knobs);
    return knobs;
}

// Expected settings are the starting settings plus the named changes, so a field that a request
// alters by mistake shows up as a difference.
Settings Changed(const std::function<void(Settings&)>& change) {
    Settings settings = Terminal().settings;
    change(settings);
    return settings;
}

// Keeps the order of the notes, because the cases compare whole lists: "kept" has to come before
// "applied".
std::vector<std::string> Events(const Response& response) {
    std::vector<std::string> events;
    for (const Note& note : response.notes) {
        events.push_back(note.event);
    }
    return events;
}

TEST(TerminalBehaviour, StartsAsTheLanMadeIt) {
    const TerminalState s = InitialState(DefaultMac(7), {kOwnAddress, kMask});
    EXPECT_EQ(s.settings.clientIp, kOwnAddress);
    EXPECT_EQ(s.settings.mask, kMask);
    EXPECT_EQ(s.settings.gateway, 0xC6120001u) << "the network's first host";
    EXPECT_EQ(s.settings.serverIp, 0xC6120001u);
    EXPECT_EQ(s.settings.clientPort, 5020);
    EXPECT_FALSE(s.lastPc);
}

// miss-searches=2: the first two searches go unheard, the third is answered;
// commands do not count.
TEST(TerminalBehaviour, MissesTheFirstSearchesOnly) {
    const Knobs knobs = With([](Knobs& k) { k.missSearches = 2; });
    TerminalState state = Terminal();
    const auto none = [](Ipv4) { return false; };
    for (int search = 1; search <= 3; ++search) {
        // Sent before each search to show that the count stays at search - 1 and that a command is
        // answered even while searches still go unheard.
        const Response mode = Respond(ModeRequest{1}, knobs, state, none);
        EXPECT_EQ(mode.searchesHeard, search - 1);
        EXPECT_TRUE(mode.answer) << "commands are heard";
        const Response response = Respond(SearchRequest{}, knobs, state, none);
        EXPECT_EQ(response.searchesHeard, search);
        // With missSearches at 2, the counts 1 and 2 give no answer and the count 3 does.
        EXPECT_EQ(response.answer.has_value(), search == 3) << "search " << search;
        // Respond hands the new count back in its response and the caller has to store it. Without
        // this line every search would count as the first and none would be answered.
        state.searchesHeard = response.searchesHeard;
    }
}

// Runs one table through Respond and checks the answer, the settings, the move and the events
// together, so a case also proves that nothing else happened. A new kind of request or knob needs
// a row here.
TEST(TerminalBehaviour, EveryRequestByTheKnobs) {
    const Settings unchanged = Terminal().settings;
    struct Case {
        const char* name;
        Request request;
        Knobs knobs;
        // The answer's command and its first data byte (the status of a
        // reply); no command: no answer.
        std::optional<std::uint8_t> command;
        // For a reply this is the status, 8 by default. For a search it is 0x02, the first byte of
        // the terminal's MAC, since the discovery data begins with the MAC. It is not looked at
        // when no answer is expected.
        std::uint8_t firstByte;
        Settings settings;
        // Empty means that the interface stays where it is, even where the settings take a new
        // client address.
        std::optional<Ipv4> moveTo;
        std::vector<std::string> events;
        // Looked for as a substring, so a fragment is enough; an empty string skips the check.
        std::string reason;  // part of the last event's fields
    };
    const std::vector<Case> cases = {
        {"search", SearchRequest{}, {}, 0x78, 0x02, unchanged, {}, {}, ""},
        {"search, silent to searches",
         SearchRequest{},
         With([](Knobs& k) { k.silent = Silence::Searches; }),
         {},
         0,
         unchanged,
         {},
         {"ignored"},
         "silent to searches"},
        {"search, silent to all",
         SearchRequest{},
         With([](Knobs& k) { k.silent = Silence::All; }),
         {},
         0,
         unchanged,
         {},
         {"ignored"},
         "silent to searches"},
        {"search, silent to commands",
         SearchRequest{},
         With([](Knobs& k) { k.silent = Silence::Commands; }),
         0x78,
         0x02,
         unchanged,
         {},
         {},
         ""},
        {"not for us",
         NotForUs{"0x29 for another MAC address"},
         {},
         {},
         0,
         unchanged,
         {},
         {"ignored"},
         "0x29 for another MAC address"},
        {"mode", ModeRequest{1}, {}, 0x79, 8, Changed([](Settings& s) { s.mode = 1; }), {}, {"applied"}, "\"mode\":1"},
        {"mode, silent to commands",
         ModeRequest{1},
         With([](Knobs& k) { k.silent = Silence::Commands; }),
         {},
         0,
         unchanged,
         {},
         {"ignored"},
         "silent to commands"},
        {"mode, silent to searches",
         ModeRequest{1},
         With([](Knobs& k) { k.silent = Silence::Searches; }),
         0x79,
         8,
         Changed([](Settings& s) { s.mode = 1; }),
         {},
         {"applied"},
         ""},
        {"mode, status knob",
         ModeRequest{0},
         With([](Knobs& k) { k.status = 3; }),
         0x79,
         3,
         unchanged,
         {},
         {"applied"},
         ""},
        {"server address",
         Server("192.168.1.9", 6001),
         {},
         0x29,
         8,
         Changed([](Settings& s) {
             s.serverIp = 0xC0A80109u;
             s.serverPort = 6001;
         }),
         {},
         {"applied"},
         "\"server_ip\":\"192.168.1.9\""},
        {"server address no address",
         Server("host.example", 6001),
         With([](Knobs& k) { k.status = 3; }),
         0x29,
         kStatusRefused,
         unchanged,
         {},
         {"refused"},
         "server address 'host.example' is no IPv4 address"},
        {"client address moves",
         Client(kFreeAddress),
         {},
         0x6E,
         8,
         Changed([](Settings& s) {
             // The address is free and inside the network, so the settings change and the response
             // also asks for the interface to move there.
             s.clientIp = kFreeAddress;
             s.clientPort = 6000;
             s.gateway = kPc;
         }),
         kFreeAddress,
         {"applied"},
         "\"client_ip\":\"198.18.2.80\""},
        {"client address, its own",
         Client(kOwnAddress),
         {},
         0x6E,
         8,
         Changed([](Settings& s) {
             // The held check below returns true for this address too, yet a terminal may be given
             // its own address again. The response still names it as the move's target.
             s.clientPort = 6000;
             s.gateway = kPc;
         }),
         kOwnAddress,
         {"applied"},
         ""},
        {"client address outside the test network",
         Client(kOutside),
         {},
         0x6E,
         8,
         Changed([](Settings& s) {
             s.clientIp = kOutside;
             s.clientPort = 6000;
             s.gateway = kPc;
         }),
         {},
         {"kept", "applied"},
         ""},
        {"client address outside, not moving",
         Client(kOutside),
         With([](Knobs& k) { k.moveAddress = false; }),
         0x6E,
         8,
         Changed([](Settings& s) {
             // The same settings as in the case before, but with moveAddress off no move was due,
             // so there is no "kept" event.
             s.clientIp = kOutside;
             s.clientPort = 6000;
             s.gateway = kPc;
         }),
         {},
         {"applied"},
         ""},
        {"client address of another terminal",
         Client(kOtherTerminal),
         {},
         0x6E,
         kStatusRefused,
         unchanged,
         {},
         {"refused"},
         "198.18.1.8 is in use on this LAN"},
        {"client address of the PC",
         Client(kPc),
         {},
         0x6E,
         kStatusRefused,
         unchanged,
         {},
         {"refused"},
         "198.18.0.1 is in use on this LAN"},
        {"client address of another terminal, not moving",
         Client(kOtherTerminal),
         With([](Knobs& k) { k.moveAddress = false; }),
         0x6E,
         8,
         Changed([](Settings& s) {
             // The address that was refused above is accepted here: a clash matters only when the
             // interface would really move to it.
             s.clientIp = kOtherTerminal;
             s.clientPort = 6000;
             s.gateway = kPc;
         }),
         {},
         {"applied"},
         ""},
        {"client address, bad gateway",
         Client(kFreeAddress, 6000, std::nullopt),
         {},
         0x6E,
         kStatusRefused,
         unchanged,
         {},
         {"refused"},
         "gateway 'gate' is no IPv4 address"},
        {"client address, mask with holes",
         Client(kFreeAddress, 6000, kPc, 0xFF00FF00u),
         {},
         0x6E,
         kStatusRefused,
         unchanged,
         {},
         {"refused"},
         "subnet mask '255.0.255.0' is no contiguous IPv4 mask"},
        {"client address, no mask",
         Client(kFreeAddress, 6000, kPc, std::nullopt),
         {},
         0x6E,
         kStatusRefused,
         unchanged,
         {},
         {"refused"},
         "subnet mask '' is no contiguous IPv4 mask"},
    };
    // Leaves out kPc on purpose: the refusal of the PC's address has to come from the terminal's
    // state and not from this check.
    const HeldByOurTerminal held = [](Ipv4 a) { return a == kOwnAddress || a == kOtherTerminal; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh terminal, so the rows do not affect one another and may stand in
        // any order.
        const Response r = Respond(c.request, c.knobs, Terminal(), held);
        // Has to be an ASSERT: once both sides agree, the test of r.answer below also covers the
        // reading of *c.command.
        ASSERT_EQ(r.answer.has_value(), c.command.has_value());
        if (r.answer) {
            EXPECT_EQ(r.answer->command, *c.command);
            ASSERT_FALSE(r.answer->data.empty());
            EXPECT_EQ(r.answer->data[0], c.firstByte);
        }
        EXPECT_EQ(r.settings.clientIp, c.settings.clientIp);
        EXPECT_EQ(r.settings.clientPort, c.settings.clientPort);
        EXPECT_EQ(r.settings.gateway, c.settings.gateway);
        EXPECT_EQ(r.settings.mask, c.settings.mask);
        EXPECT_EQ(r.settings.serverIp, c.settings.serverIp);
        EXPECT_EQ(r.settings.serverPort, c.settings.serverPort);
        EXPECT_EQ(r.settings.mode, c.settings.mode);
        // Only the address of the move is compared.
        EXPECT_EQ(r.moveTo ? std::optional(r.moveTo->address) : std::nullopt, c.moveTo);
        EXPECT_EQ(Events(r), c.events);
        if (!c.reason.empty()) {
            ASSERT_FALSE(r.notes.empty());
            // The reason belongs to the last event, so in a case with "kept" and "applied" it
            // would be sought in "applied".
            EXPECT_NE(r.notes.back().fields.text().find(c.reason), std::string::npos) << r.notes.back().fields.text();
        }
    }
}

TEST(TerminalBehaviour, AnswersCarryTheSettingsAndTheResultKnobs) {
    TerminalState state = Terminal();
    // Differs from the starting settings, so an answer built from defaults instead of the current
    // state would fail.
    state.settings.mode = 1;
    const Response search = Respond(SearchRequest{}, {}, state, [](Ipv4) { return false; });
    ASSERT_TRUE(search.answer);
    EXPECT_EQ(search.answer->data, DiscoveryAnswerData(state.mac, state.settings));

    const Knobs result = With([](Knobs& k) {
        k.replyData = {0xAB};
        k.replyLength = 3;
    });
    const Response mode = Respond(ModeRequest{0}, result, state, [](Ipv4) { return false; });
    ASSERT_TRUE(mode.answer);
    // The status comes first and is not counted in replyLength. The one byte of replyData is then
    // filled up with zeros to three: 8, AB, 0, 0.
    EXPECT_EQ(mode.answer->data, (Bytes{8, 0xAB, 0, 0}));
}

TEST(TerminalBehaviour, AFailedMoveIsARefusalThatChangesNothing) {
    const TerminalState state = Terminal();
    // Gets the state from before the move, so the settings it returns are the old ones.
    const Response r = MoveFailed({}, state, "File exists");
    ASSERT_TRUE(r.answer);
    EXPECT_EQ(r.answer->command, 0x6E);
    EXPECT_EQ(r.answer->data, Bytes{kStatusRefused});
    EXPECT_EQ(r.settings.clientIp, state.settings.clientIp);
    EXPECT_FALSE(r.moveTo);
    EXPECT_EQ(Events(r), std::vector<std::string>{"refused"});
}

TEST(TerminalBehaviour, DeliveriesFollowTheRoutingKnobs) {
    const Answer answer{0x79, {8}};
    // The last argument is the jitter already drawn, which keeps DeliveryOf free of chance and the
    // delays exact.
    const Delivery plain = DeliveryOf(answer, {}, kPc, 0);
    EXPECT_EQ(plain.datagram, frame::BuildFrame(0x79, Bytes{8}));
    EXPECT_EQ(plain.to, kPc);
    EXPECT_EQ(plain.copies, 1);
    EXPECT_EQ(plain.delayMs, 0);

    const Knobs shaped = With([](Knobs& k) {
        k.replyTo = ReplyTo::Broadcast;
        k.answers = 3;
        k.delayMs = 40;
        k.jitterMs = 10;
    });
    const Delivery d = DeliveryOf(answer, shaped, kPc, 7);
    EXPECT_FALSE(d.to) << "broadcast";
    EXPECT_EQ(d.copies, 3);
    // The fixed delay of 40 plus the drawn 7; jitterMs itself is not added.
    EXPECT_EQ(d.delayMs, 47);

    TerminalState state = Terminal();
    const Knobs unasked = With([](Knobs& k) {
        k.unaskedMs = 250;
        k.status = 5;
    });
    const Delivery toPc = UnaskedDelivery(unasked, state);
    EXPECT_EQ(toPc.datagram, frame::BuildFrame(0x29, Bytes{5}));
    EXPECT_EQ(toPc.to, kPc);
    // An unasked reply waits for unaskedMs, and it carries the status knob as a server address
    // reply, command 0x29.
    EXPECT_EQ(toPc.delayMs, 250);
    state.lastPc.reset();
    EXPECT_FALSE(UnaskedDelivery(unasked, state).to) << "no PC yet: broadcast";
    // This terminal does have a lastPc, so the missing target can only come from the knob.
    EXPECT_FALSE(UnaskedDelivery(shaped, Terminal()).to) << "reply-to=broadcast";
}

}  // namespace
}  // namespace ostrabel::terminal
