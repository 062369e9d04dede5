// The command line of `ostrabel`, read into an Invocation.  Every value is
// checked here, so that a bad argument is reported before anything is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config_command.h"
#include "defaults.h"
#include "output_format.h"

namespace ostrabel::cli {

// Complete: the hidden `ostrabel complete WHAT`, which the bash completion
// and the tests ask (completion_script.h).
enum class Action { Help, Version, Search, Set, Apply, Serve, Inventory, Complete };

struct Invocation {
    Action action = Action::Help;
    std::string subcommand;                            // as given: "set-client", "version", ...
    std::string helpTopic;                             // Help: a subcommand's name, or empty for the overview
    std::vector<std::string> completeWords;            // Complete: what to print ("bash", "macs", ...), then words
    bool toolVersion = false;                          // Version: `ostrabel --version`, the tool's own version first
    std::int32_t searchWaitMs = kDefaultSearchWaitMs;  // Search, Set, Apply
    int searchRounds = kDefaultSearchRounds;           // Search: at most this many requests
    std::int32_t roundGapMs = kDefaultRoundGapMs;      // Search: quiet time that ends a round
    OutputFormat format = OutputFormat::Table;
    std::optional<std::int32_t> waitTimeMs;  // Set, Apply: how long to wait for answers
    std::optional<std::string> ip;           // Set: the terminal's address, instead of a search
    ConfigCommand command;                   // Set
    std::string planPath;                    // Apply: a file, or "-" for standard input
    bool dryRun = false;                     // Apply
    bool force = false;                      // Set, Apply: send doubtful values all the same
    // Set, Apply: a reply counts whatever its command byte, for terminals
    // that answer with another byte than the command's.
    bool anyReplyByte = false;
    bool verify = true;                                // set-client, Apply: search for the terminal after a move
    std::int32_t verifyWaitMs = kDefaultVerifyWaitMs;  // how long that search may take
    // set-client, Apply: the ARP probes of the checks take this long in all
    // instead of RFC 5227's timing.
    std::optional<std::int32_t> probeWaitMs;
    bool quiet = false;         // Search, Set, Apply: no progress line on a terminal
    std::string interfaceName;  // Search, Set, Apply: broadcast by this interface alone
    std::string logPath;        // Search, Set, Apply: --log, else OSTRABEL_LOG
    // Serve: where the page listens, its token's file, the further names it
    // answers to, and its certificate and key; checked when it starts.
    std::string listen = kDefaultServeListen;
    std::string tokenFile;
    std::vector<std::string> allowHosts;
    std::string tlsCertificate;
    std::string tlsKey;
    // Search, Set, Apply, Inventory: the store of remembered terminals
    // (--inventory, else OSTRABEL_INVENTORY, else the default), or none.
    std::string inventoryPath;
    bool noInventory = false;
    // Inventory: what to do (list, history, export, forget, check), the MAC
    // of history --mac and of forget, and export's --format.
    std::string inventoryAction;
    std::vector<std::string> inventoryOperands;  // after the action: forget's MAC
    std::optional<std::string> inventoryFormat;  // export: ansible or plan
    std::string inventoryMac;                    // history --mac
};

struct ParsedArguments {
    std::optional<Invocation> invocation;
    // Messages for the user, each naming the argument at fault.
    std::vector<std::string> errors;
    // Doubtful values that --force lets through, each to be told all the same.
    std::vector<std::string> warnings;
};

// `args` are the arguments after the program name.
ParsedArguments ParseArguments(const std::vector<std::string_view>& args);

// What every message about the arguments of `subcommand` begins with:
// "ostrabel set-client: ", or "ostrabel: " before a subcommand is known.
std::string ArgumentPrefix(std::string_view subcommand);

}  // namespace ostrabel::cli
