// Every option of `ostrabel`, each declared once: its name, value, default,
// help, how the completion offers its value, and how it is read.  Which
// subcommand takes which option is said in subcommand_table.cpp.
#include "option_table.h"

#include <algorithm>

#include "ops/address_text.h"
#include "arguments.h"
#include "defaults.h"
#include "ops/echo_text.h"
#include "output_format.h"
#include "ops/command_fields.h"

namespace ostrabel::cli {

void OptionReading::Fail(const std::string& text) const {
    errors.push_back(prefix + std::string(option) + ": " + text);
}

std::optional<std::int32_t> OptionReading::Milliseconds(std::int32_t minimum) const {
    const auto count = ParseMilliseconds(value, minimum);
    if (!count) {
        Fail(Quoted(value) + " is not a number of milliseconds from " + std::to_string(minimum) + " to 2147483647");
    }
    return count;
}

namespace {

// The paragraphs that several options share.
constexpr std::string_view kMacHelp =
    "the terminal, as `ostrabel search` lists it: 12 hex digits, alone or with ':' or '-' between pairs "
    "(0012AB34CD56, 00:12:AB:34:CD:56)";

// search's --wait and the commands' --search-wait say the same of their search.
void ReadSearchWait(const OptionReading& r) {
    if (const auto wait = r.Milliseconds(0)) {
        r.invocation.searchWaitMs = *wait;
    }
}

std::vector<OptionDeclaration> MakeOptions() {
    using V = ValueCompletion;
    const auto ms = [](std::int32_t value) { return std::to_string(value); };
    return {
        // How long the searches wait and how they go in rounds.
        {"--wait",
         "MS",
         "how long one round listens at most, in milliseconds (default {default}); a round in which nothing "
         "answers lasts this long",
         ms(kDefaultSearchWaitMs),
         V::Text,
         {},
         ReadSearchWait},
        {"--search-wait",
         "MS",
         "how long the search for the MAC waits (default {default})",
         ms(kDefaultSearchWaitMs),
         V::Text,
         {},
         ReadSearchWait},
        {"--rounds",
         "N",
         "send the request at most N times, 1 to " + std::to_string(kMaxSearchRounds) + " (default {default})",
         std::to_string(kDefaultSearchRounds),
         V::Text,
         {},
         [](const OptionReading& r) {
             const auto rounds = ParseMilliseconds(r.value, 1);
             if (rounds && *rounds <= kMaxSearchRounds) {
                 r.invocation.searchRounds = *rounds;
             } else {
                 r.Fail(Quoted(r.value) + " is not a number of rounds from 1 to " + std::to_string(kMaxSearchRounds));
             }
         }},
        {"--gap",
         "MS",
         "end a round once no answer has come for MS milliseconds (default {default}); a terminal that answers "
         "later than that after the others needs a longer gap",
         ms(kDefaultRoundGapMs),
         V::Text,
         {},
         [](const OptionReading& r) {
             if (const auto gap = r.Milliseconds(1)) {
                 r.invocation.roundGapMs = *gap;
             }
         }},
        {"--wait-time",
         "MS",
         "how long to wait for the answer (default {default})",
         ms(kDefaultWaitTimeMs),
         V::Text,
         {},
         [](const OptionReading& r) {
             if (const auto wait = r.Milliseconds(1)) {
                 r.invocation.waitTimeMs = *wait;
             }
         }},
        {"--verify-wait",
         "MS",
         "after the terminal accepted: how long to search for it at its new address (default {default})",
         ms(kDefaultVerifyWaitMs),
         V::Text,
         {},
         [](const OptionReading& r) {
             if (const auto wait = r.Milliseconds(0)) {
                 r.invocation.verifyWaitMs = *wait;
             }
         }},
        {"--probe-wait",
         "MS",
         "make the ARP probes of a new address take MS milliseconds in all (default: RFC 5227's three probes 1 to "
         "2 s apart and 2 s of listening, some 4 to 6 s, once for all rows); a host that answers later than the "
         "wait is not heard and its address is taken for free",
         {},
         V::Text,
         {},
         [](const OptionReading& r) {
             if (const auto wait = r.Milliseconds(1)) {
                 r.invocation.probeWaitMs = *wait;
             }
         }},
        {"--no-verify",
         {},
         "do not search for it at its new address: the result is accepted",
         {},
         V::Flag,
         {},
         [](const OptionReading& r) { r.invocation.verify = false; }},

        // The command's fields, checked together once every option is read
        // (command_fields.h), as a plan's rows are.
        {"--mac",
         "MAC",
         std::string(kMacHelp),
         {},
         V::MacAddress,
         {},
         [](const OptionReading& r) {
             // The inventory's history takes it as the terminal to show.
             if (r.invocation.action == Action::Inventory) {
                 r.invocation.inventoryMac = r.value;
             } else {
                 r.fields.mac = r.value;
             }
         }},
        {"--address",
         "IP",
         "the terminal's new dotted IPv4 address",
         {},
         V::Text,
         {},
         [](const OptionReading& r) { r.fields.address = r.value; }},
        {"--port",
         "N",
         "the terminal's port: a port number from 1 to 65535",
         {},
         V::Text,
         {},
         [](const OptionReading& r) { r.fields.port = r.value; }},
        {"--gateway",
         "IP",
         "the terminal's gateway",
         {},
         V::Text,
         {},
         [](const OptionReading& r) { r.fields.gateway = r.value; }},
        {"--mask",
         "IP",
         "the terminal's subnet mask, such as 255.255.255.0",
         {},
         V::Text,
         {},
         [](const OptionReading& r) { r.fields.mask = r.value; }},
        {"--ip",
         "IP",
         "the terminal's current IP address: no search, answers count from there. Every command is broadcast, and "
         "the MAC address picks the terminal.",
         {},
         V::TerminalAddress,
         {},
         [](const OptionReading& r) {
             if (IsDottedIpv4(r.value)) {
                 r.invocation.ip = r.value;
             } else {
                 r.Fail(NotAnAddress(r.value));
             }
         }},

        // How the commands go.
        {"--dry-run",
         {},
         "print the datagram of each row in hex and send nothing",
         {},
         V::Flag,
         {},
         [](const OptionReading& r) { r.invocation.dryRun = true; }},
        {"--force",
         {},
         "send values that no terminal should take all the same",
         {},
         V::Flag,
         {},
         [](const OptionReading& r) { r.invocation.force = true; }},
        {"--any-reply-byte",
         {},
         "count a reply whatever its command byte (for terminals that answer with another byte than the command's)",
         {},
         V::Flag,
         {},
         [](const OptionReading& r) { r.invocation.anyReplyByte = true; }},

        // What the tool shows and where it broadcasts.
        {"--format", "FORMAT", "table (default), json or csv", "table", V::Choice, "table json csv",
         [](const OptionReading& r) {
             // The inventory's export has formats of its own, which its
             // action checks.
             if (r.invocation.action == Action::Inventory && (r.value == "ansible" || r.value == "plan")) {
                 r.invocation.inventoryFormat = r.value;
             } else if (const auto format = ParseOutputFormat(r.value)) {
                 r.invocation.format = *format;
             } else {
                 r.Fail(Quoted(r.value) + " is not one of table, json, csv");
             }
         }},
        {"--interface",
         "NAME",
         "broadcast by the network interface NAME alone (default: once by every interface that can broadcast)",
         {},
         V::Interface,
         {},
         [](const OptionReading& r) {
             // An interface name as a system gives them: Linux's are short
             // and plain ("eth1"), Windows' friendly names may hold spaces
             // and run longer ("Ethernet 2").  Whether this machine has it
             // is checked when the link starts.
             const std::string& text = r.value;
             const bool plain =
                 !text.empty() && text.size() <= 256 &&
                 std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
             if (plain) {
                 r.invocation.interfaceName = text;
             } else {
                 r.Fail(Quoted(text) + " is not a network interface name");
             }
         }},
        {"--log",
         "FILE",
         "append one JSON line per frame sent and heard and per result to FILE (default: $OSTRABEL_LOG, when set)",
         {},
         V::File,
         {},
         [](const OptionReading& r) {
             if (r.value.empty()) {
                 r.Fail("needs the name of a file to append to");
             } else {
                 r.invocation.logPath = r.value;
             }
         }},
        // Where the site page listens and who may come in.
        {"--listen",
         "ADDR:PORT",
         "listen on this IPv4 address of this machine and TCP port (default {default}, this machine alone). "
         "Anywhere but the loopback the page is served over TLS alone",
         kDefaultServeListen,
         V::Text,
         {},
         [](const OptionReading& r) {
             if (r.value.empty()) {
                 r.Fail("needs an address and a port, such as 198.18.0.1:5080");
             } else {
                 r.invocation.listen = r.value;
             }
         }},
        {"--token-file",
         "FILE",
         "take the login token from FILE (one line of at least 32 letters, digits and - _ . ~, in a file that no one "
         "but its owner may read) instead of a new one at each start",
         {},
         V::File,
         {},
         [](const OptionReading& r) {
             if (r.value.empty()) {
                 r.Fail("needs the name of the file that holds the token");
             } else {
                 r.invocation.tokenFile = r.value;
             }
         }},
        {"--allow-host",
         "NAMES",
         "answer to these names too, separated by commas (the site PC's DNS name), beside the listen address and "
         "localhost; requests that name any other host are refused",
         {},
         V::Text,
         {},
         [](const OptionReading& r) {
             // Each name is checked when the page starts.
             std::string_view rest = r.value;
             while (true) {
                 const auto comma = rest.find(',');
                 r.invocation.allowHosts.push_back(LowerAscii(rest.substr(0, comma)));
                 if (comma == std::string_view::npos) {
                     return;
                 }
                 rest.remove_prefix(comma + 1);
             }
         }},
        {"--tls-cert",
         "FILE",
         "the page's certificate (PEM, with its chain), instead of the self-signed one that it makes and keeps in "
         "its state folder; needs --tls-key",
         {},
         V::File,
         {},
         [](const OptionReading& r) { r.invocation.tlsCertificate = r.value; }},
        {"--tls-key",
         "FILE",
         "the private key of --tls-cert (PEM, without a passphrase), in a file that no one but its owner may read",
         {},
         V::File,
         {},
         [](const OptionReading& r) { r.invocation.tlsKey = r.value; }},
        {"--inventory",
         "FILE",
         "remember the terminals, the runs and the changes in the SQLite file FILE (default: $OSTRABEL_INVENTORY, "
         "when set, else " +
             std::string(kDefaultInventoryText) + ")",
         {},
         V::File,
         "sqlite",
         [](const OptionReading& r) {
             if (r.value.empty()) {
                 r.Fail("needs the name of the inventory's file");
             } else {
                 r.invocation.inventoryPath = r.value;
             }
         }},
        {"--no-inventory",
         {},
         "record nothing in the inventory and make no file for it",
         {},
         V::Flag,
         {},
         [](const OptionReading& r) { r.invocation.noInventory = true; }},
        {"--quiet",
         {},
         "show no progress line while it waits (one is shown only when standard error is a terminal)",
         {},
         V::Flag,
         {},
         [](const OptionReading& r) { r.invocation.quiet = true; }},
    };
}

}  // namespace

const std::vector<OptionDeclaration>& Options() {
    static const std::vector<OptionDeclaration> options = MakeOptions();
    return options;
}

const OptionDeclaration* FindOption(std::string_view name) {
    const auto& options = Options();
    const auto it = std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.name == name; });
    return it == options.end() ? nullptr : &*it;
}

std::string_view ChoicesOf(const OptionDeclaration& option, const SubcommandOption& taken) {
    return taken.choices.empty() ? option.choices : taken.choices;
}

const SubcommandDeclaration* FindSubcommand(std::string_view name) {
    const auto& subs = Subcommands();
    const auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.name == name; });
    return it == subs.end() ? nullptr : &*it;
}

const SubcommandOption* OptionOf(const SubcommandDeclaration& sub, std::string_view name) {
    const auto it = std::find_if(sub.options.begin(), sub.options.end(), [&](const auto& o) { return o.name == name; });
    return it == sub.options.end() ? nullptr : &*it;
}

std::string WithDefault(std::string_view text, const OptionDeclaration& option) {
    std::string out(text);
    constexpr std::string_view kMark = "{default}";
    for (auto at = out.find(kMark); at != std::string::npos; at = out.find(kMark, at)) {
        out.replace(at, kMark.size(), option.defaultText);
        at += option.defaultText.size();
    }
    return out;
}

}  // namespace ostrabel::cli
