#include "knobs.h"

#include <cctype>
#include <charconv>
#include <iterator>
#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "wire/hex_digit.h"
#include "protocol.h"

namespace ostrabel::terminal {
namespace {

long long ParseInteger(const std::string& key, const std::string& text, long long low, long long high) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        throw UsageError(key + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not '" + text + "'");
    }
    return value;
}

bool ParseFlag(const std::string& key, const std::string& text) {
    if (text == "1" || text == "yes" || text == "true" || text == "on") {
        return true;
    }
    if (text == "0" || text == "no" || text == "false" || text == "off") {
        return false;
    }
    throw UsageError(key + " takes 0 or 1, not '" + text + "'");
}

// Milliseconds up to a day: enough for any test, small enough for int.
constexpr long long kMaxMs = 24LL * 3600 * 1000;

}  // namespace

Mac DefaultMac(int index) {
    return {0x02,
            0x4F,
            0x53,
            0x00,
            static_cast<std::uint8_t>((index >> 8) & 0xFF),
            static_cast<std::uint8_t>(index & 0xFF)};
}

Mac ParseMac(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == '-') {
            continue;
        }
        digits += c;
    }
    if (digits.size() != 12) {
        throw UsageError("mac takes 12 hex digits (':' or '-' between pairs allowed), not '" + text + "'");
    }
    Mac mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = wire::HexDigitValue(digits[2 * i]);
        const int low = wire::HexDigitValue(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError("mac takes hex digits only, not '" + text + "'");
        }
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::vector<std::uint8_t> ParseHex(const std::string& text) {
    if (text.size() % 2 != 0) {
        throw UsageError("reply-data takes an even number of hex digits, not '" + text + "'");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = wire::HexDigitValue(text[i]);
        const int low = wire::HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError("reply-data takes hex digits only, not '" + text + "'");
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

void ApplyKnob(Knobs& knobs, const std::string& key, const std::string& value, std::optional<int>* index) {
    // A reply carries at most 1189 data bytes, the status among them.
    constexpr long long kMaxResult = 1188;
    if (key == "mac") {
        knobs.mac = ParseMac(value);
    } else if (key == "status") {
        knobs.status = static_cast<std::uint8_t>(ParseInteger(key, value, 0, 255));
    } else if (key == "statuses") {
        knobs.statuses.clear();
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t slash = value.find('/', start);
            if (slash == std::string::npos) {
                slash = value.size();
            }
            knobs.statuses.push_back(
                static_cast<std::uint8_t>(ParseInteger(key, value.substr(start, slash - start), 0, 255)));
            start = slash + 1;
        }
    } else if (key == "reply-command") {
        const auto code = ParseHex(value);
        if (code.size() != 1) {
            throw UsageError("reply-command takes one byte in two hex digits, not '" + value + "'");
        }
        knobs.replyCommand = code.front();
    } else if (key == "delay") {
        knobs.delayMs = static_cast<int>(ParseInteger(key, value, 0, kMaxMs));
    } else if (key == "jitter") {
        knobs.jitterMs = static_cast<int>(ParseInteger(key, value, 0, kMaxMs));
    } else if (key == "silent") {
        if (value == "none") {
            knobs.silent = Silence::None;
        } else if (value == "commands") {
            knobs.silent = Silence::Commands;
        } else if (value == "searches") {
            knobs.silent = Silence::Searches;
        } else if (value == "all") {
            knobs.silent = Silence::All;
        } else {
            throw UsageError("silent takes none, commands, searches or all, not '" + value + "'");
        }
    } else if (key == "miss-searches") {
        knobs.missSearches = static_cast<int>(ParseInteger(key, value, 0, 1000));
    } else if (key == "answers") {
        knobs.answers = static_cast<int>(ParseInteger(key, value, 0, 1000));
    } else if (key == "reply-to") {
        if (value == "unicast") {
            knobs.replyTo = ReplyTo::Unicast;
        } else if (value == "broadcast") {
            knobs.replyTo = ReplyTo::Broadcast;
        } else {
            throw UsageError("reply-to takes unicast or broadcast, not '" + value + "'");
        }
    } else if (key == "unasked") {
        knobs.unaskedMs = static_cast<int>(ParseInteger(key, value, 0, kMaxMs));
    } else if (key == "bad-check") {
        knobs.badCheck = ParseFlag(key, value);
    } else if (key == "double") {
        knobs.doubleFrame = ParseFlag(key, value);
    } else if (key == "reply-data") {
        knobs.replyData = ParseHex(value);
        if (knobs.replyData.size() > kMaxResult) {
            throw UsageError("reply-data holds at most " + std::to_string(kMaxResult) + " bytes");
        }
    } else if (key == "reply-length") {
        knobs.replyLength = static_cast<std::size_t>(ParseInteger(key, value, 0, kMaxResult));
    } else if (key == "move-address") {
        knobs.moveAddress = ParseFlag(key, value);
    } else if (key == "index" && index != nullptr) {
        *index = static_cast<int>(ParseInteger(key, value, 1, 65535));
    } else {
        throw UsageError("unknown knob '" + key + "'");
    }
}

const char* UsageText() {
    return "usage: ostrabel-terminal [--events FILE] [--until-stdin-closes] [KNOBS...]\n"
           "                        (--terminal NS[,key=value...])...\n"
           "       ostrabel-terminal [--events FILE] [--until-stdin-closes] [KNOBS...]\n"
           "                        --prefix NSPREFIX --count N\n"
           "       ostrabel-terminal [--events FILE] [--until-stdin-closes] [KNOBS...]\n"
           "                        [--send-threads N] [--datagram-events 0|1]\n"
           "                        (--crowd NS[,key=value...])...\n"
           "                        (--terminal ADDRESS[,key=value...])...\n"
           "       ostrabel-terminal --help | --version\n"
           "\n"
           "Simulated network terminals, one UDP socket on port 5002 in each of the\n"
           "given network namespaces (never in the one the program starts in).\n"
           "\n"
           "A crowd (--crowd NS) is one namespace whose eth0 carries many addresses:\n"
           "each IPv4 address there is one terminal, with its own MAC, settings and\n"
           "knobs, numbered in ascending address order.  The crowd shares one socket;\n"
           "each terminal answers from its own address.  Searches and 0x79 reach every\n"
           "terminal of the crowd, 0x29 and 0x6E only the one with their MAC.  A crowd\n"
           "terminal takes the settings of 0x6E but keeps its address (the crowd's\n"
           "interface is shared); tests of real moves use one namespace per terminal.\n"
           "--terminal ADDRESS,key=value... sets the knobs of the crowd terminal that\n"
           "has ADDRESS; knobs after --crowd NS hold for all of that crowd's terminals.\n"
           "All modes mix in one process.  --send-threads N (default 4; 0: none)\n"
           "threads send the crowds' answers, so that the kernel's work for thousands\n"
           "of them runs on several processors.\n"
           "\n"
           "Knobs, as defaults (--key value) or per terminal (key=value after NS):\n"
           "  mac=HEX12             MAC address (default 02:4F:53:00:HH:LL from the index)\n"
           "  status=N              status byte of command replies (default 8)\n"
           "  statuses=N/N/...      status of the first, second, ... command reply, the\n"
           "                        last repeating (a terminal that accepts, then refuses)\n"
           "  reply-command=HEX     command byte of command replies (default: the command's)\n"
           "  delay=MS, jitter=MS   answer after MS plus a random 0..jitter ms\n"
           "  silent=none|commands|searches|all   requests not to hear\n"
           "  miss-searches=K       not to hear the first K searches (default 0)\n"
           "  answers=K             send each answer K times (default 1)\n"
           "  reply-to=unicast|broadcast          sender's address or 255.255.255.255\n"
           "  unasked=MS            send an unasked reply frame every MS ms (default off)\n"
           "  bad-check=0|1         answers carry a wrong check byte\n"
           "  double=0|1            the answer twice, back to back in one datagram\n"
           "  reply-data=HEX        result bytes after the status byte\n"
           "  reply-length=N        pad (or cut) the result bytes to N\n"
           "  move-address=0|1      0x6E moves eth0 to the new address (default 1)\n"
           "  index=N               per terminal only: its number, which names it in the\n"
           "                        events and makes its MAC (default: its place, the\n"
           "                        --prefix terminals 1..N first, then each --terminal)\n"
           "                        On --crowd: the number of its first terminal, the\n"
           "                        others following (default: after all terminals\n"
           "                        before it); not on --terminal ADDRESS.\n"
           "\n"
           "Events go to FILE (default standard output) as JSON lines; a crowd\n"
           "terminal's lines carry its address as \"ip\".  --datagram-events 0 leaves\n"
           "out the \"received\" and \"sent\" lines (two per terminal and search),\n"
           "for benchmarks of thousands of terminals.  SIGTERM or SIGINT end the\n"
           "program; so does the end of standard input with --until-stdin-closes.\n"
           "\n"
           "Exit codes:\n"
           "  0  ended by SIGTERM, SIGINT or SIGHUP, or by the end of standard input\n"
           "     with --until-stdin-closes; --help and --version\n"
           "  1  a failure, with its reason on standard error (a namespace that does\n"
           "     not exist, port 5002 taken there, an events file that cannot be\n"
           "     written, ...)\n"
           "  2  a bad command line\n"
           "\n"
           "Environment:\n"
           "  The program reads no environment variable.\n"
           "\n"
           "Examples:\n"
           "  Five terminals in a virtual LAN, the second refusing every command and\n"
           "  the fourth answering after 300 ms, started in the LAN's PC host:\n"
           "\n"
           "  eval \"$(ostrabel-vlan up --terminals 5)\"\n"
           "  ip netns exec \"$VLAN_PC_NS\" ostrabel-terminal --events events.jsonl \\\n"
           "      --terminal \"${VLAN_TERMINAL_PREFIX}1\" \\\n"
           "      --terminal \"${VLAN_TERMINAL_PREFIX}2,status=9\" \\\n"
           "      --terminal \"${VLAN_TERMINAL_PREFIX}3\" \\\n"
           "      --terminal \"${VLAN_TERMINAL_PREFIX}4,delay=300\" \\\n"
           "      --terminal \"${VLAN_TERMINAL_PREFIX}5\" &\n"
           "\n"
           "  What the terminals heard and answered, from their events:\n"
           "\n"
           "  jq -c 'select(.event == \"received\" or .event == \"sent\")' events.jsonl\n"
           "\n"
           "See also:\n"
           "  ostrabel-vlan(1), ostrabel(1), pOstrabel(1)\n";
}

namespace {

// "NAME,key=value,..." as --terminal and --crowd take it.
std::pair<std::string, KnobList> SplitSetup(const std::string& option, const std::string& setup) {
    std::pair<std::string, KnobList> out;
    std::size_t start = 0;
    bool first = true;
    while (start <= setup.size()) {
        std::size_t comma = setup.find(',', start);
        if (comma == std::string::npos) {
            comma = setup.size();
        }
        const std::string part = setup.substr(start, comma - start);
        if (first) {
            out.first = part;
            first = false;
        } else {
            const auto eq = part.find('=');
            if (eq == std::string::npos || eq == 0) {
                throw UsageError(option + " " + setup + ": '" + part + "' is not key=value");
            }
            out.second.emplace_back(part.substr(0, eq), part.substr(eq + 1));
        }
        start = comma + 1;
    }
    return out;
}

// Applies `knobs` over `base`; a bad one is reported as `who`'s.
Knobs WithKnobs(Knobs base, const KnobList& knobs, const std::string& who, std::optional<int>* index) {
    for (const auto& [key, value] : knobs) {
        try {
            ApplyKnob(base, key, value, index);
        } catch (const UsageError& e) {
            throw UsageError(who + ": " + e.what());
        }
    }
    return base;
}

constexpr int kMaxIndex = 65535;

}  // namespace

std::optional<Config> ParseCommandLine(const std::vector<std::string>& args) {
    Config config;
    struct Pending {
        std::string ns;
        KnobList knobs;
    };
    std::vector<Pending> pending;
    std::string prefix;
    std::optional<long long> count;

    auto valueOf = [&](std::size_t& i, const std::string& option) -> std::string {
        if (i + 1 >= args.size()) {
            throw UsageError(option + " needs a value");
        }
        return args[++i];
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "-h" || arg == "--help") {
            return std::nullopt;
        }
        if (arg == "--version") {
            Config version;
            version.versionOnly = true;
            return version;
        }
        if (arg.rfind("--", 0) != 0) {
            throw UsageError("unexpected argument '" + arg + "'");
        }
        std::string option = arg.substr(2);
        std::optional<std::string> inlineValue;
        if (const auto eq = option.find('='); eq != std::string::npos) {
            inlineValue = option.substr(eq + 1);
            option.erase(eq);
        }
        auto value = [&]() { return inlineValue ? *inlineValue : valueOf(i, "--" + option); };
        if (option == "until-stdin-closes") {
            if (inlineValue) {
                throw UsageError("--until-stdin-closes takes no value");
            }
            config.untilStdinCloses = true;
        } else if (option == "events") {
            config.eventsPath = value();
            if (config.eventsPath.empty()) {
                throw UsageError("--events needs a file name");
            }
        } else if (option == "prefix") {
            prefix = value();
            if (prefix.empty()) {
                throw UsageError("--prefix needs a namespace prefix");
            }
        } else if (option == "count") {
            count = ParseInteger("--count", value(), 1, 65535);
        } else if (option == "terminal") {
            auto [name, knobs] = SplitSetup("--terminal", value());
            if (name.empty()) {
                throw UsageError("--terminal needs a namespace name or an address");
            }
            if (const auto address = ParseIpv4(name)) {
                config.crowdTerminals.push_back({*address, std::move(knobs)});
            } else {
                pending.push_back({std::move(name), std::move(knobs)});
            }
        } else if (option == "send-threads") {
            config.sendThreads = static_cast<int>(ParseInteger("--send-threads", value(), 0, 64));
        } else if (option == "datagram-events") {
            config.datagramEvents = ParseFlag("--datagram-events", value());
        } else if (option == "crowd") {
            auto [name, knobs] = SplitSetup("--crowd", value());
            if (name.empty()) {
                throw UsageError("--crowd needs a namespace name");
            }
            config.crowds.push_back({std::move(name), std::nullopt, std::move(knobs)});
        } else {
            ApplyKnob(config.defaults, option, value());
        }
    }

    if (!prefix.empty() || count) {
        if (prefix.empty() || !count) {
            throw UsageError("--prefix and --count go together");
        }
        // The --prefix terminals come first, so that each one's number is the
        // one in its name; the --terminal ones follow in their order.
        std::vector<Pending> numbered;
        for (long long n = 1; n <= *count; ++n) {
            numbered.push_back({prefix + std::to_string(n), {}});
        }
        numbered.insert(numbered.end(), std::make_move_iterator(pending.begin()),
                        std::make_move_iterator(pending.end()));
        pending = std::move(numbered);
    }
    if (!config.crowdTerminals.empty() && config.crowds.empty()) {
        throw UsageError("terminal " + Ipv4Text(config.crowdTerminals.front().address) +
                         ": an address names a crowd terminal, but there is no --crowd");
    }
    if (pending.empty() && config.crowds.empty()) {
        throw UsageError("no terminals: give --terminal NS, --prefix NSPREFIX --count N or --crowd NS");
    }

    for (std::size_t position = 0; position < pending.size(); ++position) {
        TerminalSetup setup;
        setup.ns = pending[position].ns;
        std::optional<int> index;
        setup.knobs = WithKnobs(config.defaults, pending[position].knobs, "terminal " + setup.ns, &index);
        setup.index = index ? *index : static_cast<int>(position + 1);
        config.terminals.push_back(std::move(setup));
    }
    // The crowds' knobs and their terminals' are checked now, so that a typo
    // is told before any namespace is visited.
    for (CrowdSetup& crowd : config.crowds) {
        WithKnobs(config.defaults, crowd.knobs, "crowd " + crowd.ns, &crowd.firstIndex);
    }
    std::set<std::uint32_t> knobbed;
    for (const CrowdTerminalKnobs& t : config.crowdTerminals) {
        const std::string who = "terminal " + Ipv4Text(t.address);
        for (const auto& knob : t.knobs) {
            if (knob.first == "index") {
                throw UsageError(who +
                                 ": a crowd terminal is numbered by its place in the "
                                 "crowd; give the crowd index=K instead");
            }
        }
        WithKnobs(config.defaults, t.knobs, who, nullptr);
        if (!knobbed.insert(t.address).second) {
            throw UsageError(who + " is named twice");
        }
    }

    std::map<std::string, std::size_t> byNamespace;
    std::map<int, std::size_t> byIndex;
    for (std::size_t a = 0; a < config.terminals.size(); ++a) {
        const TerminalSetup& t = config.terminals[a];
        if (!byNamespace.emplace(t.ns, a).second) {
            throw UsageError("namespace " + t.ns + " is named twice");
        }
        if (const auto [it, fresh] = byIndex.emplace(t.index, a); !fresh) {
            throw UsageError("terminals " + config.terminals[it->second].ns + " and " + t.ns + " share the index " +
                             std::to_string(t.index) + " (give one of them another index=N)");
        }
    }
    for (const CrowdSetup& crowd : config.crowds) {
        if (byNamespace.count(crowd.ns) != 0) {
            throw UsageError("namespace " + crowd.ns + " is named as a terminal and as a crowd");
        }
        byNamespace.emplace(crowd.ns, 0);
    }
    return config;
}

std::vector<TerminalSetup> ExpandCrowds(const Config& config,
                                        const std::vector<std::vector<std::uint32_t>>& addresses) {
    std::map<std::uint32_t, const CrowdTerminalKnobs*> own;
    for (const CrowdTerminalKnobs& t : config.crowdTerminals) {
        own[t.address] = &t;
    }
    std::map<std::uint32_t, std::string> holder;  // address -> crowd namespace
    std::map<int, std::string> taken;             // index -> who has it
    for (const TerminalSetup& t : config.terminals) {
        taken[t.index] = "terminal " + t.ns;
    }

    std::vector<TerminalSetup> out;
    int next = taken.empty() ? 1 : taken.rbegin()->first + 1;
    for (std::size_t c = 0; c < config.crowds.size(); ++c) {
        const CrowdSetup& crowd = config.crowds[c];
        std::optional<int> firstIndex;
        const Knobs crowdKnobs = WithKnobs(config.defaults, crowd.knobs, "crowd " + crowd.ns, &firstIndex);
        std::vector<std::uint32_t> sorted = c < addresses.size() ? addresses[c] : std::vector<std::uint32_t>{};
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        if (sorted.empty()) {
            throw UsageError("crowd " + crowd.ns + ": eth0 has no IPv4 address");
        }
        int index = firstIndex.value_or(next);
        if (index + static_cast<long long>(sorted.size()) - 1 > kMaxIndex) {
            throw UsageError("crowd " + crowd.ns + ": its " + std::to_string(sorted.size()) + " terminals from index " +
                             std::to_string(index) + " pass the highest index, " + std::to_string(kMaxIndex));
        }
        for (const std::uint32_t address : sorted) {
            TerminalSetup setup;
            setup.ns = crowd.ns;
            setup.index = index++;
            setup.address = address;
            const std::string who = "terminal " + Ipv4Text(address);
            if (const auto [it, fresh] = holder.emplace(address, crowd.ns); !fresh) {
                throw UsageError(who + " is an address of the crowds " + it->second + " and " + crowd.ns);
            }
            if (const auto [it, fresh] = taken.emplace(setup.index, who + " of crowd " + crowd.ns); !fresh) {
                throw UsageError(it->second + " and " + who + " of crowd " + crowd.ns + " share the index " +
                                 std::to_string(setup.index) + " (give the crowd another index=K)");
            }
            const auto knobs = own.find(address);
            setup.knobs = knobs == own.end() ? crowdKnobs : WithKnobs(crowdKnobs, knobs->second->knobs, who, nullptr);
            out.push_back(std::move(setup));
        }
        next = std::max(next, index);
    }
    for (const CrowdTerminalKnobs& t : config.crowdTerminals) {
        if (holder.count(t.address) == 0) {
            throw UsageError("terminal " + Ipv4Text(t.address) + ": no crowd has this address on its eth0");
        }
    }
    return out;
}

}  // namespace ostrabel::terminal
