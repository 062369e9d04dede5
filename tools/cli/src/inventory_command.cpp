// `ostrabel inventory list|history|export|forget MAC|check`: what this PC
// remembers of its terminals, read from the store (tools/inventory), which
// only forget writes.
#include <algorithm>
#include <iostream>

#include "exit_codes.h"
#include "exports.h"
#include "inventory_text.h"
#include "ops/echo_text.h"
#include "output_format.h"
#include "run_inventory.h"
#include "store.h"
#include "subcommands.h"

namespace ostrabel::cli {
namespace {

using inventory::HistoryRow;
using inventory::StoreError;
using inventory::TerminalRow;

const std::string kPrefix = "ostrabel inventory: ";

std::string Pad(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

// Aligned columns under a header; the last column is not padded.
std::string Table(const std::vector<std::vector<std::string>>& lines) {
    std::vector<std::size_t> widths;
    for (const auto& line : lines) {
        widths.resize(std::max(widths.size(), line.size()));
        for (std::size_t c = 0; c < line.size(); ++c) {
            widths[c] = std::max(widths[c], line[c].size());
        }
    }
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += c + 1 < line.size() ? Pad(line[c], widths[c]) + "  " : line[c];
        }
        out += text + "\n";
    }
    return out;
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : Escaped(text); }

std::string JsonOrNull(const std::optional<std::string>& text) { return text ? JsonString(*text) : "null"; }

std::string NumberOrNull(const std::optional<int>& number) { return number ? std::to_string(*number) : "null"; }

// What a change sent, as the tool describes commands: "198.18.2.3:5020
// gateway 198.18.0.1 mask 255.254.0.0", "server 198.18.0.1:6000", "server".
std::string ValuesText(const HistoryRow& row) {
    const auto& v = row.values;
    const std::string port = v.port ? ":" + std::to_string(*v.port) : "";
    if (row.command == "set-client") {
        return v.address.value_or("?") + port + " gateway " + v.gateway.value_or("?") + " mask " + v.mask.value_or("?");
    }
    if (row.command == "set-server") {
        return "server " + v.address.value_or("?") + port;
    }
    return v.mode.value_or("-");
}

std::string ListText(const std::vector<TerminalRow>& rows, OutputFormat format) {
    std::string out;
    std::size_t present = 0;
    for (const auto& row : rows) {
        present += row.present ? 1 : 0;
    }
    switch (format) {
        case OutputFormat::Table: {
            std::vector<std::vector<std::string>> lines = {
                {"MAC", "IP", "INTERFACE", "SUBNET", "FIRST_SEEN", "LAST_SEEN", "STATE", "LAST_CHANGE"}};
            for (const auto& row : rows) {
                lines.push_back(
                    {inventory::MacText(row.mac), row.address, OrDash(row.network.interfaceName),
                     OrDash(row.network.subnet), inventory::UtcText(row.firstSeenMs),
                     inventory::UtcText(row.lastSeenMs), row.present ? "present" : "missing",
                     row.lastChange ? Escaped(row.lastChange->command + ": " + row.lastChange->result) : "-"});
            }
            if (!rows.empty()) {
                out = Table(lines);
            }
            out += std::to_string(rows.size()) + (rows.size() == 1 ? " terminal: " : " terminals: ") +
                   std::to_string(present) + " present, " + std::to_string(rows.size() - present) + " missing\n";
            break;
        }
        case OutputFormat::Json: {
            out = "[\n";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& row = rows[i];
                out += "  {\"mac\": \"" + inventory::MacText(row.mac) + "\", \"ip\": " + JsonString(row.address) +
                       ", \"interface\": " +
                       (row.network.interfaceName.empty() ? "null" : JsonString(row.network.interfaceName)) +
                       ", \"subnet\": " + (row.network.subnet.empty() ? "null" : JsonString(row.network.subnet)) +
                       ", \"first_seen\": \"" + inventory::UtcText(row.firstSeenMs) + "\", \"last_seen\": \"" +
                       inventory::UtcText(row.lastSeenMs) + "\", \"searches\": " + std::to_string(row.searches) +
                       ", \"state\": \"" + (row.present ? "present" : "missing") + "\", \"last_change\": " +
                       (row.lastChange ? "{\"time\": \"" + inventory::UtcText(row.lastChange->timeMs) +
                                             "\", \"command\": " + JsonString(row.lastChange->command) +
                                             ", \"result\": " + JsonString(row.lastChange->result) + "}"
                                       : std::string("null")) +
                       "}" + (i + 1 < rows.size() ? ",\n" : "\n");
            }
            out = rows.empty() ? "[]\n" : out + "]\n";
            break;
        }
        case OutputFormat::Csv: {
            out =
                "mac,ip,interface,subnet,first_seen,last_seen,searches,state,last_change,last_change_result,"
                "last_change_time\n";
            for (const auto& row : rows) {
                out += inventory::MacText(row.mac) + "," + CsvField(row.address) + "," +
                       CsvField(row.network.interfaceName) + "," + CsvField(row.network.subnet) + "," +
                       inventory::UtcText(row.firstSeenMs) + "," + inventory::UtcText(row.lastSeenMs) + "," +
                       std::to_string(row.searches) + "," + (row.present ? "present" : "missing") + "," +
                       (row.lastChange ? CsvField(row.lastChange->command) + "," + CsvField(row.lastChange->result) +
                                             "," + inventory::UtcText(row.lastChange->timeMs)
                                       : std::string(",,")) +
                       "\n";
            }
            break;
        }
    }
    return out;
}

std::string HistoryText(const std::vector<HistoryRow>& rows, OutputFormat format) {
    std::string out;
    switch (format) {
        case OutputFormat::Table: {
            std::vector<std::vector<std::string>> lines = {
                {"TIME", "COMMAND", "MAC", "SENT", "RESULT", "STATUS", "BY", "VERIFY"}};
            for (const auto& row : rows) {
                lines.push_back({inventory::UtcText(row.timeMs), Escaped(row.command),
                                 row.mac ? inventory::MacText(*row.mac) : "-", Escaped(ValuesText(row)),
                                 Escaped(row.result), row.status ? std::to_string(*row.status) : "-",
                                 Escaped(row.user + "@" + row.host), OrDash(row.verify)});
            }
            if (!rows.empty()) {
                out = Table(lines);
            }
            out += std::to_string(rows.size()) + (rows.size() == 1 ? " change\n" : " changes\n");
            break;
        }
        case OutputFormat::Json: {
            out = "[\n";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& row = rows[i];
                const auto& v = row.values;
                out += "  {\"time\": \"" + inventory::UtcText(row.timeMs) +
                       "\", \"command\": " + JsonString(row.command) +
                       ", \"mac\": " + (row.mac ? "\"" + inventory::MacText(*row.mac) + "\"" : std::string("null")) +
                       ", \"values\": {\"address\": " + JsonOrNull(v.address) + ", \"port\": " + NumberOrNull(v.port) +
                       ", \"gateway\": " + JsonOrNull(v.gateway) + ", \"mask\": " + JsonOrNull(v.mask) +
                       ", \"mode\": " + JsonOrNull(v.mode) + "}, \"result\": " + JsonString(row.result) +
                       ", \"status\": " + NumberOrNull(row.status) +
                       ", \"verify\": " + (row.verify.empty() ? "null" : JsonString(row.verify)) +
                       ", \"run\": {\"subcommand\": " + JsonString(row.subcommand) +
                       // The arguments were stored as a JSON array of strings.
                       ", \"arguments\": " + (row.arguments.empty() ? "[]" : row.arguments) +
                       ", \"user\": " + JsonString(row.user) + ", \"host\": " + JsonString(row.host) +
                       ", \"exit_code\": " + NumberOrNull(row.exitCode) + "}}" + (i + 1 < rows.size() ? ",\n" : "\n");
            }
            out = rows.empty() ? "[]\n" : out + "]\n";
            break;
        }
        case OutputFormat::Csv: {
            out =
                "time,command,mac,address,port,gateway,mask,mode,result,status,verify,subcommand,user,host,"
                "exit_code\n";
            for (const auto& row : rows) {
                const auto& v = row.values;
                out += inventory::UtcText(row.timeMs) + "," + CsvField(row.command) + "," +
                       (row.mac ? inventory::MacText(*row.mac) : "") + "," + CsvField(v.address.value_or("")) + "," +
                       (v.port ? std::to_string(*v.port) : "") + "," + CsvField(v.gateway.value_or("")) + "," +
                       CsvField(v.mask.value_or("")) + "," + CsvField(v.mode.value_or("")) + "," +
                       CsvField(row.result) + "," + (row.status ? std::to_string(*row.status) : "") + "," +
                       CsvField(row.verify) + "," + CsvField(row.subcommand) + "," + CsvField(row.user) + "," +
                       CsvField(row.host) + "," + (row.exitCode ? std::to_string(*row.exitCode) : "") + "\n";
            }
            break;
        }
    }
    return out;
}

int Usage(const std::string& message) {
    std::cerr << kPrefix << message << " (see ostrabel inventory --help)\n";
    return kExitUsage;
}

}  // namespace

int RunInventoryCommand(const Invocation& invocation) {
    const std::string& action = invocation.inventoryAction;
    static const std::vector<std::string> kActions = {"list", "history", "export", "forget", "check"};
    if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
        return Usage("unknown action " + Quoted(action) + ": list, history, export, forget MAC or check");
    }
    std::optional<inventory::Mac> mac;
    if (action == "forget") {
        if (invocation.inventoryOperands.size() != 1) {
            return Usage("forget needs the MAC of the terminal to forget");
        }
        mac = inventory::ParseMacText(invocation.inventoryOperands.front());
        if (!mac) {
            return Usage(Quoted(invocation.inventoryOperands.front()) + " is not a MAC address");
        }
    } else if (!invocation.inventoryOperands.empty()) {
        return Usage("unexpected argument " + Quoted(invocation.inventoryOperands.front()));
    }
    if (!invocation.inventoryMac.empty()) {
        if (action != "history") {
            return Usage("--mac is for history");
        }
        mac = inventory::ParseMacText(invocation.inventoryMac);
        if (!mac) {
            return Usage("--mac: " + Quoted(invocation.inventoryMac) + " is not a MAC address");
        }
    }
    if (action == "export" && !invocation.inventoryFormat) {
        return Usage("export needs --format ansible or --format plan");
    }
    if (action != "export" && invocation.inventoryFormat) {
        return Usage("--format " + *invocation.inventoryFormat + " is for export");
    }

    std::string why;
    const inventory::StoreChoice choice = InventoryChoice(invocation, why);
    if (choice.path.empty()) {
        std::cerr << kPrefix << why << " (--inventory FILE names one)\n";
        return kExitUsage;
    }
    try {
        if (action == "forget") {
            // No store is made only to forget in it.
            inventory::Store::OpenForReading(choice.path);
            const std::size_t rows = inventory::Store::OpenForWriting(choice.path)->forget(*mac);
            if (rows == 0) {
                std::cerr << kPrefix << inventory::MacText(*mac) << " is not in " << Escaped(choice.path) << "\n";
                return kExitNoAnswer;
            }
            std::cout << "forgot " << inventory::MacText(*mac) << " (" << rows << (rows == 1 ? " network" : " networks")
                      << "); its history stays\n";
            return kExitOk;
        }
        if (action == "check") {
            const auto report = inventory::Store::OpenForReading(choice.path)->check();
            if (!report.sound) {
                std::cout << Escaped(choice.path) << ": damaged; SQLite's integrity check found:\n";
                for (const auto& finding : report.findings) {
                    std::cout << "  " << Escaped(finding) << "\n";
                }
                return kExitRefused;
            }
            std::cout << Escaped(choice.path) << ": sound (schema version " << report.schemaVersion
                      << "): " << report.terminals << " terminal(s), " << report.changes << " change(s), "
                      << report.runs << " run(s), " << report.searches << " search(es)\n";
            return kExitOk;
        }
        std::unique_ptr<inventory::Store> store;
        try {
            store = inventory::Store::OpenForReading(choice.path);
        } catch (const StoreError& error) {
            if (error.kind() != inventory::FaultKind::Missing) {
                throw;
            }
            // Nothing recorded yet: an empty inventory, said so.
            std::cerr << kPrefix << "no inventory yet at " << Escaped(choice.path)
                      << " (ostrabel search records one)\n";
        }
        if (action == "list") {
            std::cout << ListText(store ? store->terminals() : std::vector<TerminalRow>{}, invocation.format);
        } else if (action == "history") {
            std::cout << HistoryText(store ? store->history(mac) : std::vector<HistoryRow>{}, invocation.format);
        } else if (*invocation.inventoryFormat == "ansible") {
            std::cout << inventory::AnsibleInventory(store ? store->terminals() : std::vector<TerminalRow>{});
        } else {
            std::cout << inventory::PlanCsv(store ? store->acceptedSettings()
                                                  : std::vector<inventory::AcceptedSettings>{});
        }
        std::cout << std::flush;
        return kExitOk;
    } catch (const StoreError& error) {
        std::cerr << kPrefix << error.what() << "\n";
        return kExitUsage;
    }
}

}  // namespace ostrabel::cli
