#include "inventory_recorder.h"

#include <algorithm>
#include <chrono>

#include "inventory_text.h"
#include "platform/store_platform.h"

namespace ostrabel::inventory {
namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int PrefixLength(std::uint32_t mask) {
    int length = 0;
    while (length < 32 && (mask & (0x80000000u >> length)) != 0) {
        ++length;
    }
    return length;
}

std::string Dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The words of the history for what came back; the status stands beside
// them, and the verify's outcome in a field of its own.
const char* ResultWord(ops::Outcome outcome) {
    using ops::Outcome;
    switch (outcome) {
        case Outcome::Accepted:
        case Outcome::Moved:
        case Outcome::Stayed:
        case Outcome::NotSeen: return "accepted";
        case Outcome::Refused: return "refused";
        case Outcome::NoAnswer: return "no answer";
        case Outcome::NotFound: return "not found";
        case Outcome::SeveralAddresses: return "several addresses";
        case Outcome::OtherCommand: return "other command";
        case Outcome::Late: return "late";
        case Outcome::Missed: return "missed by the search";
        case Outcome::Ambiguous: return "ambiguous";
        case Outcome::Contradicting: return "contradicting answers";
        case Outcome::Interrupted: return "interrupted";
        case Outcome::Stray:
        case Outcome::MoreStrays: return "stray";
    }
    return "";
}

ChangeValues ValuesOf(const ops::ConfigCommand& command) {
    ChangeValues values;
    switch (command.kind) {
        case ops::CommandKind::SetServer:
            values.address = command.address;
            values.port = command.port;
            break;
        case ops::CommandKind::SetClient:
            values.address = command.address;
            values.port = command.port;
            values.gateway = command.gateway;
            values.mask = command.mask;
            break;
        case ops::CommandKind::SetMode:
            values.mode = command.mode == ops::TerminalMode::Server ? "server" : "client";
            break;
    }
    return values;
}

}  // namespace

StoreChoice ChooseStore(bool disabled, const std::string& fromOption, const std::string& fromEnvironment,
                        std::string& why) {
    if (disabled) {
        return {};
    }
    // Named on the command line or in the environment: in the ANSI code page
    // on Windows, while SQLite and the store take UTF-8.
    if (!fromOption.empty()) {
        return {PathFromCommandLine(fromOption), false};
    }
    if (!fromEnvironment.empty()) {
        return {PathFromCommandLine(fromEnvironment), false};
    }
    const std::string path = DefaultStorePath(why);
    return {path, !path.empty()};
}

Network NetworkOf(const ops::InterfaceNetwork& network) {
    return {network.name, Dotted(network.address & network.mask) + "/" + std::to_string(PrefixLength(network.mask))};
}

Network NetworkOf(const std::string& ip, const std::string& interfaceName,
                  const std::vector<ops::InterfaceNetwork>& networks) {
    const auto address = ParseDottedIPv4(ip);
    const ops::InterfaceNetwork* narrowest = nullptr;
    for (const auto& network : networks) {
        if (address && network.name == interfaceName && (*address & network.mask) == (network.address & network.mask) &&
            (narrowest == nullptr || PrefixLength(network.mask) > PrefixLength(narrowest->mask))) {
            narrowest = &network;
        }
    }
    return narrowest != nullptr ? NetworkOf(*narrowest) : Network{};
}

Recorder::Recorder(StoreChoice choice, FaultHandler onFault)
    : choice_(std::move(choice)), onFault_(std::move(onFault)) {}

template <typename Body>
void Recorder::guarded(Body&& body) {
    if (!recording()) {
        return;
    }
    try {
        if (!store_) {
            store_ = Store::OpenForWriting(choice_.path, {.makeFolders = choice_.defaultPath});
        }
        body(*store_);
    } catch (const StoreError& error) {
        // Once: the front end says it, and nothing more is tried.
        faulted_ = true;
        store_.reset();
        if (onFault_) {
            onFault_(error);
        }
    }
}

void Recorder::Open() {
    guarded([](Store&) {});
}

void Recorder::beginRun(const std::string& subcommand, const std::vector<std::string>& arguments, std::string user,
                        std::string host) {
    guarded([&](Store& store) {
        run_ = store.beginRun({NowMs(), subcommand, arguments, user.empty() ? UserName() : std::move(user),
                               host.empty() ? HostName() : std::move(host)});
    });
}

void Recorder::endRun(int exitCode) {
    if (run_) {
        guarded([&](Store& store) { store.endRun(*run_, exitCode); });
    }
}

SearchStanding Recorder::recordSearch(const ops::SearchResult& search,
                                      const std::vector<ops::InterfaceNetwork>& networks,
                                      const std::string& onlyInterface, bool listMissing) {
    SearchStanding standing;
    guarded([&](Store& store) {
        SearchRecord record;
        record.timeMs = NowMs();
        for (const auto& network : networks) {
            if (onlyInterface.empty() || network.name == onlyInterface) {
                record.searched.push_back(NetworkOf(network));
            }
        }
        if (onlyInterface.empty()) {
            record.searched.push_back({});
        }
        for (const auto& terminal : search.terminals) {
            record.terminals.push_back(
                {terminal.mac, terminal.ip, NetworkOf(terminal.ip, terminal.interfaceName, networks)});
        }
        const SearchOutcome outcome = store.recordSearch(run_.value_or(0), record);
        standing.recorded = true;
        standing.verdicts = outcome.verdicts;
        standing.missing = outcome.missing;
        if (listMissing && outcome.missing > 0) {
            // The rows of the searched networks that this search did not
            // hear: the store marks them so as it records the search.
            for (TerminalRow& row : store.terminals()) {
                if (!row.present && standing.missingTerminals.size() < kMaxTerminalsPerSearch &&
                    std::find(record.searched.begin(), record.searched.end(), row.network) != record.searched.end()) {
                    standing.missingTerminals.push_back(std::move(row));
                }
            }
        }
    });
    return standing;
}

void Recorder::recordResult(const ops::ConfigCommand& command, const std::vector<ops::ResultRow>& rows,
                            std::int32_t waitMs, const std::vector<ops::InterfaceNetwork>& networks) {
    guarded([&](Store& store) {
        for (const auto& row : rows) {
            if (!ops::IsTerminalRow(row) || !row.mac) {
                continue;
            }
            ChangeRecord change;
            change.timeMs = NowMs();
            change.command = ops::KindName(command.kind);
            change.mac = *row.mac;
            change.values = ValuesOf(command);
            change.result = ResultWord(row.outcome);
            if (row.status) {
                change.status = *row.status;
            }
            // Accepted, then interrupted while it was looked for at its new
            // address: accepted all the same, the check cut short.
            const bool cutShort = row.outcome == ops::Outcome::Interrupted && row.status == kStatusAccepted;
            if (cutShort) {
                change.result = "accepted";
            }
            const bool seen = row.outcome == ops::Outcome::Moved || row.outcome == ops::Outcome::Stayed;
            if (seen || cutShort || row.outcome == ops::Outcome::NotSeen || row.outcome == ops::Outcome::Ambiguous) {
                change.verify = ops::OutcomeText(row, waitMs);
            }
            if (seen && !row.movedTo.empty()) {
                // The verify's search heard it there; which interface it came
                // in by is the one whose network holds the address.
                const std::string heardBy = ops::InterfaceHolding(row.movedTo, networks);
                change.seenAfter = SeenTerminal{*row.mac, row.movedTo, NetworkOf(row.movedTo, heardBy, networks)};
            }
            store.recordChange(run_.value_or(0), change);
        }
    });
}

}  // namespace ostrabel::inventory
