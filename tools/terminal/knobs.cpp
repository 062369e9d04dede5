#include "knobs.h"

#include <cctype>
#include <charconv>
#include <iterator>
#include <limits>

namespace ostrabel::terminal {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

long long ParseInteger(const std::string& key, const std::string& text, long long low,
                       long long high) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) {
        throw UsageError(key + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

bool ParseFlag(const std::string& key, const std::string& text) {
    if (text == "1" || text == "yes" || text == "true" || text == "on") return true;
    if (text == "0" || text == "no" || text == "false" || text == "off") return false;
    throw UsageError(key + " takes 0 or 1, not '" + text + "'");
}

// Milliseconds up to a day: enough for any test, small enough for int.
constexpr long long kMaxMs = 24LL * 3600 * 1000;

}  // namespace

Mac DefaultMac(int index) {
    return {0x02, 0x4F, 0x53, 0x00, static_cast<std::uint8_t>((index >> 8) & 0xFF),
            static_cast<std::uint8_t>(index & 0xFF)};
}

Mac ParseMac(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c == ':' || c == '-') continue;
        digits += c;
    }
    if (digits.size() != 12) {
        throw UsageError("mac takes 12 hex digits (':' or '-' between pairs allowed), not '" +
                         text + "'");
    }
    Mac mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = HexDigit(digits[2 * i]);
        const int low = HexDigit(digits[2 * i + 1]);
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
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError("reply-data takes hex digits only, not '" + text + "'");
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

void ApplyKnob(Knobs& knobs, const std::string& key, const std::string& value,
               std::optional<int>* index) {
    // A reply carries at most 1189 data bytes, the status among them.
    constexpr long long kMaxResult = 1188;
    if (key == "mac") {
        knobs.mac = ParseMac(value);
    } else if (key == "status") {
        knobs.status = static_cast<std::uint8_t>(ParseInteger(key, value, 0, 255));
    } else if (key == "delay") {
        knobs.delayMs = static_cast<int>(ParseInteger(key, value, 0, kMaxMs));
    } else if (key == "jitter") {
        knobs.jitterMs = static_cast<int>(ParseInteger(key, value, 0, kMaxMs));
    } else if (key == "silent") {
        if (value == "none") knobs.silent = Silence::None;
        else if (value == "commands") knobs.silent = Silence::Commands;
        else if (value == "searches") knobs.silent = Silence::Searches;
        else if (value == "all") knobs.silent = Silence::All;
        else throw UsageError("silent takes none, commands, searches or all, not '" + value + "'");
    } else if (key == "miss-searches") {
        knobs.missSearches = static_cast<int>(ParseInteger(key, value, 0, 1000));
    } else if (key == "answers") {
        knobs.answers = static_cast<int>(ParseInteger(key, value, 0, 1000));
    } else if (key == "reply-to") {
        if (value == "unicast") knobs.replyTo = ReplyTo::Unicast;
        else if (value == "broadcast") knobs.replyTo = ReplyTo::Broadcast;
        else throw UsageError("reply-to takes unicast or broadcast, not '" + value + "'");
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
           "\n"
           "Simulated network terminals, one UDP socket on port 5002 in each of the\n"
           "given network namespaces (never in the one the program starts in).\n"
           "\n"
           "Knobs, as defaults (--key value) or per terminal (key=value after NS):\n"
           "  mac=HEX12             MAC address (default 02:4F:53:00:HH:LL from the index)\n"
           "  status=N              status byte of command replies (default 8)\n"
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
           "\n"
           "Events go to FILE (default standard output) as JSON lines.  SIGTERM or\n"
           "SIGINT end the program; so does the end of standard input with\n"
           "--until-stdin-closes.\n";
}

std::optional<Config> ParseCommandLine(const std::vector<std::string>& args) {
    Config config;
    Knobs defaults;
    struct Pending {
        std::string ns;
        std::vector<std::pair<std::string, std::string>> knobs;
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
            if (inlineValue) throw UsageError("--until-stdin-closes takes no value");
            config.untilStdinCloses = true;
        } else if (option == "events") {
            config.eventsPath = value();
            if (config.eventsPath.empty()) throw UsageError("--events needs a file name");
        } else if (option == "prefix") {
            prefix = value();
            if (prefix.empty()) throw UsageError("--prefix needs a namespace prefix");
        } else if (option == "count") {
            count = ParseInteger("--count", value(), 1, 65535);
        } else if (option == "terminal") {
            const std::string setup = value();
            Pending p;
            std::size_t start = 0;
            bool first = true;
            while (start <= setup.size()) {
                std::size_t comma = setup.find(',', start);
                if (comma == std::string::npos) comma = setup.size();
                const std::string part = setup.substr(start, comma - start);
                if (first) {
                    p.ns = part;
                    first = false;
                } else {
                    const auto eq = part.find('=');
                    if (eq == std::string::npos || eq == 0) {
                        throw UsageError("--terminal " + setup + ": '" + part +
                                         "' is not key=value");
                    }
                    p.knobs.emplace_back(part.substr(0, eq), part.substr(eq + 1));
                }
                start = comma + 1;
            }
            if (p.ns.empty()) throw UsageError("--terminal needs a namespace name");
            pending.push_back(std::move(p));
        } else {
            ApplyKnob(defaults, option, value());
        }
    }

    if (!prefix.empty() || count) {
        if (prefix.empty() || !count) throw UsageError("--prefix and --count go together");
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
    if (pending.empty()) {
        throw UsageError("no terminals: give --terminal NS or --prefix NSPREFIX --count N");
    }

    for (std::size_t position = 0; position < pending.size(); ++position) {
        TerminalSetup setup;
        setup.ns = pending[position].ns;
        setup.knobs = defaults;
        std::optional<int> index;
        for (const auto& [key, value] : pending[position].knobs) {
            try {
                ApplyKnob(setup.knobs, key, value, &index);
            } catch (const UsageError& e) {
                throw UsageError("terminal " + setup.ns + ": " + e.what());
            }
        }
        setup.index = index ? *index : static_cast<int>(position + 1);
        config.terminals.push_back(std::move(setup));
    }
    for (std::size_t a = 0; a < config.terminals.size(); ++a) {
        for (std::size_t b = a + 1; b < config.terminals.size(); ++b) {
            if (config.terminals[a].ns == config.terminals[b].ns) {
                throw UsageError("namespace " + config.terminals[a].ns + " is named twice");
            }
            if (config.terminals[a].index == config.terminals[b].index) {
                throw UsageError("terminals " + config.terminals[a].ns + " and " +
                                 config.terminals[b].ns + " share the index " +
                                 std::to_string(config.terminals[a].index) +
                                 " (give one of them another index=N)");
            }
        }
    }
    return config;
}

}  // namespace ostrabel::terminal
