// The reference that the tool's commands are measured against: a program
// that makes the same exchanges as `ostrabel` over a plain UDP socket, with
// the same stop rules and nothing else: no link library, no threads, no
// output formats.  It takes the tool's own command line (read by the tool's
// own argument parser) and prints one line: what it found or how the command
// ended.  Run by the commands benchmark inside the PC host of its LAN.
//
// The stop rules, as the tool has them:
//   search      rounds of one request each; a round ends once no terminal
//               has answered it for the gap, at the latest after the wait;
//               the search ends after the round that RoundsAreDone says.
//   by MAC      one request, until that MAC has answered and the gap has
//               passed since its last answer, at the latest after the search
//               wait; then the command, until the first reply from the
//               terminal's address (or its new one) or the wait time, and
//               without one as long again for a late one; after the reply
//               the gap, in which a second one that says otherwise
//               contradicts it.  An accepted set-client then searches, a
//               round a second, until a round hears the MAC from the new
//               address and, for the gap after it, from nowhere else.
//   set-mode    the search in rounds as above; then the command, until
//               every terminal found has answered and the gap has passed, or
//               the wait time, and with one missing as long again for late
//               answers.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "config_command.h"
#include "ops/discovery.h"
#include "wire/frame.h"
#include "ostrabel/ostrabel.h"
#include "raw_endpoint.h"
#include "virtual_lan.h"  // the LAN's addresses
#include "wire/wire.h"

namespace {

using namespace ostrabel;
using namespace ostrabel::cli;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// As often as the tool looks at what has come.
constexpr milliseconds kLookEvery{5};

std::string Dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Every valid frame of the datagrams that arrive until `until()` says stop
// (asked again after each look), handed to `onFrame` with its sender.
template <typename Until, typename OnFrame>
void Listen(bench::RawEndpoint& socket, Until&& until, OnFrame&& onFrame) {
    for (;;) {
        const auto now = Clock::now();
        const auto end = until();
        if (now >= end) {
            return;
        }
        socket.ReceiveUntil(std::min(end, now + kLookEvery), [&](const bench::RawDatagram& d) {
            const std::string from = Dotted(d.sender);
            // What this host sent itself comes back to it.
            if (from == ostrabel::test::VirtualLan::pcAddress()) {
                return true;
            }
            frame::WalkFrames(d.bytes, [&](std::span<const std::uint8_t> f) {
                onFrame(HeardFrame{from, 0, {f.begin(), f.end()}});
                return true;
            });
            return true;
        });
    }
}

bool IsReplyFrame(const HeardFrame& f) { return f.bytes[frame::kCommandOffset] != CmdDiscover; }

DiscoveryTally SearchInRounds(bench::RawEndpoint& socket, const Invocation& invocation, int& rounds) {
    const auto request = wire::DiscoveryRequest();
    DiscoveryTally tally;
    bool previousAddedNobody = false;
    rounds = 0;
    while (rounds < invocation.searchRounds) {
        socket.Broadcast(request, wire::kLinkPort);
        const int round = ++rounds;
        const auto roundEnds = Clock::now() + milliseconds(invocation.searchWaitMs);
        std::optional<Clock::time_point> lastAnswer;
        RoundTally counted;
        Listen(
            socket,
            [&] {
                return lastAnswer ? std::min(roundEnds, *lastAnswer + milliseconds(invocation.roundGapMs)) : roundEnds;
            },
            [&](const HeardFrame& f) {
                if (const auto answer = ReadDiscoveryAnswer(f)) {
                    const auto heard = tally.Add(*answer, round);
                    if (heard != DiscoveryTally::Heard::Again) {
                        lastAnswer = Clock::now();
                        ++counted.heard;
                    }
                    if (heard == DiscoveryTally::Heard::NewTerminal) {
                        ++counted.added;
                    }
                }
            });
        counted.known = tally.size();
        if (RoundsAreDone(counted, previousAddedNobody)) {
            break;
        }
        previousAddedNobody = counted.added == 0;
    }
    return tally;
}

int Search(bench::RawEndpoint& socket, const Invocation& invocation) {
    int rounds = 0;
    const DiscoveryTally tally = SearchInRounds(socket, invocation, rounds);
    std::printf("listed %zu in %d round(s)\n", tally.size(), rounds);
    return tally.size() > 0 ? 0 : 3;
}

// The one search request of a command by MAC, until that MAC has answered
// and the gap has passed, at the latest after the search wait.
DiscoveryTally CommandSearch(bench::RawEndpoint& socket, const Invocation& invocation, std::optional<Mac> mac) {
    socket.Broadcast(wire::DiscoveryRequest(), wire::kLinkPort);
    DiscoveryTally tally;
    const auto until = Clock::now() + milliseconds(invocation.searchWaitMs);
    std::optional<Clock::time_point> lastOfMac;
    Listen(
        socket, [&] { return lastOfMac ? std::min(until, *lastOfMac + milliseconds(invocation.roundGapMs)) : until; },
        [&](const HeardFrame& f) {
            if (const auto answer = ReadDiscoveryAnswer(f)) {
                tally.Add(*answer);
                if (mac && answer->mac == *mac) {
                    lastOfMac = Clock::now();
                }
            }
        });
    return tally;
}

int ByMac(bench::RawEndpoint& socket, const Invocation& invocation) {
    const ConfigCommand& command = invocation.command;
    const DiscoveryTally tally = CommandSearch(socket, invocation, command.mac);
    std::vector<std::string> from = tally.AddressesOf(command.mac);
    if (from.size() != 1) {
        std::printf("found at %zu address(es)\n", from.size());
        return 3;
    }
    if (command.kind == CommandKind::SetClient) {
        from.push_back(command.address);
    }
    socket.Broadcast(CommandFrame(command), wire::kLinkPort);
    const auto until = Clock::now() + milliseconds(invocation.waitTimeMs.value_or(kDefaultWaitTimeMs));
    std::optional<std::uint8_t> status;
    Clock::time_point answered;
    Listen(
        socket, [&] { return status ? Clock::time_point::min() : until; },
        [&](const HeardFrame& f) {
            if (!status && IsReplyFrame(f) && f.bytes.size() > frame::kDataOffset &&
                (f.ip == from.front() || f.ip == from.back())) {
                status = f.bytes[frame::kDataOffset];
                answered = Clock::now();
            }
        });
    if (!status) {
        // As the tool does: listens as long again for a late answer, to
        // report it as late.
        const auto late = until + milliseconds(invocation.waitTimeMs.value_or(kDefaultWaitTimeMs));
        Listen(
            socket, [&] { return status ? Clock::time_point::min() : late; },
            [&](const HeardFrame& f) {
                if (!status && IsReplyFrame(f) && (f.ip == from.front() || f.ip == from.back())) {
                    status = 0;
                }
            });
        std::printf("%s\n", status ? "late" : "no answer");
        return 3;
    }
    const milliseconds gap(invocation.roundGapMs);
    bool contradicted = false;
    Listen(
        socket, [&] { return contradicted ? Clock::time_point::min() : answered + gap; },
        [&](const HeardFrame& f) {
            if (IsReplyFrame(f) && f.bytes.size() > frame::kDataOffset &&
                (f.ip == from.front() || f.ip == from.back()) && f.bytes[frame::kDataOffset] != *status) {
                contradicted = true;
            }
        });
    if (contradicted) {
        std::printf("contradicting answers\n");
        return 1;
    }
    if (command.kind == CommandKind::SetClient && *status == StatusSuccess && invocation.verify) {
        const auto deadline = Clock::now() + milliseconds(invocation.verifyWaitMs);
        bool moved = false;
        while (!moved && Clock::now() < deadline) {
            socket.Broadcast(wire::DiscoveryRequest(), wire::kLinkPort);
            const auto roundEnds = std::min(deadline, Clock::now() + milliseconds(1000));
            std::set<std::string> heard;
            std::optional<Clock::time_point> there;
            Listen(
                socket,
                [&] {
                    return heard.size() > 1 ? Clock::time_point::min()
                           : there          ? std::min(roundEnds, *there + gap)
                                            : roundEnds;
                },
                [&](const HeardFrame& f) {
                    if (const auto answer = ReadDiscoveryAnswer(f); answer && answer->mac == command.mac) {
                        heard.insert(answer->ip);
                        if (answer->ip == command.address && !there) {
                            there = Clock::now();
                        }
                    }
                });
            if (heard.size() > 1) {
                std::printf("ambiguous\n");
                return 8;
            }
            moved = there.has_value();
        }
        if (!moved) {
            std::printf("accepted, not seen\n");
            return 6;
        }
    }
    std::printf("%s\n", *status == StatusSuccess ? "accepted" : "refused");
    return *status == StatusSuccess ? 0 : 1;
}

int SetMode(bench::RawEndpoint& socket, const Invocation& invocation) {
    int rounds = 0;
    const DiscoveryTally tally = SearchInRounds(socket, invocation, rounds);
    std::set<std::string> expected;
    for (const FoundTerminal& t : tally.Sorted()) {
        expected.insert(t.ip);
    }
    if (expected.empty()) {
        std::printf("nobody answered the search\n");
        return 3;
    }
    socket.Broadcast(CommandFrame(invocation.command), wire::kLinkPort);
    const auto until = Clock::now() + milliseconds(invocation.waitTimeMs.value_or(kDefaultWaitTimeMs));
    std::set<std::string> answered;
    std::optional<Clock::time_point> lastAnswer;
    Listen(
        socket,
        [&] {
            return answered.size() == expected.size() && lastAnswer
                       ? std::min(until, *lastAnswer + milliseconds(invocation.roundGapMs))
                       : until;
        },
        [&](const HeardFrame& f) {
            if (IsReplyFrame(f)) {
                lastAnswer = Clock::now();
                if (expected.count(f.ip) != 0) {
                    answered.insert(f.ip);
                }
            }
        });
    if (answered.size() < expected.size()) {
        // As the tool does: listens as long again for late answers.
        const auto late = until + milliseconds(invocation.waitTimeMs.value_or(kDefaultWaitTimeMs));
        std::size_t lateOnes = 0;
        Listen(
            socket, [&] { return answered.size() == expected.size() ? Clock::time_point::min() : late; },
            [&](const HeardFrame& f) {
                if (IsReplyFrame(f) && expected.count(f.ip) != 0 && answered.count(f.ip) == 0) {
                    answered.insert(f.ip);
                    ++lateOnes;
                }
            });
        std::printf("%zu of %zu answered, %zu late\n", answered.size(), expected.size(), lateOnes);
        return 3;
    }
    std::printf("%zu of %zu answered\n", answered.size(), expected.size());
    return answered.size() == expected.size() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string_view> args(argv + 1, argv + argc);
        const ParsedArguments parsed = ParseArguments(args);
        if (!parsed.invocation) {
            for (const auto& e : parsed.errors) {
                std::fprintf(stderr, "%s\n", e.c_str());
            }
            return 2;
        }
        const Invocation& invocation = *parsed.invocation;
        // The harness starts this program inside the PC host of its LAN, which
        // it has checked, as it starts the tool; this is the last look that a
        // program of its own can take: not the machine's own namespace.
        struct stat self {
        }, init{};
        if (::stat("/proc/self/ns/net", &self) != 0 ||
            (::stat("/proc/1/ns/net", &init) == 0 && self.st_ino == init.st_ino)) {
            std::fprintf(stderr, "plain_tool: not inside a test's network namespace; nothing sent\n");
            return 4;
        }
        // The buffer that the link asks for, as an ordinary user may have it.
        bench::RawEndpoint socket(wire::kLinkPort, 8 << 20, false);
        switch (invocation.action) {
            case Action::Search: return Search(socket, invocation);
            case Action::Set:
                return invocation.command.kind == CommandKind::SetMode ? SetMode(socket, invocation)
                                                                       : ByMac(socket, invocation);
            default: std::fprintf(stderr, "plain_tool: search, set-server, set-client or set-mode\n"); return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plain_tool: %s\n", e.what());
        return 4;
    }
}
