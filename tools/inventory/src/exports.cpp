#include "exports.h"

#include <map>
#include <set>

#include "inventory_text.h"

namespace ostrabel::inventory {
namespace {

bool AsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::optional<std::string>& value) {
    if (!value) {
        return {};
    }
    if (value->find_first_of(",\"\r\n") == std::string::npos) {
        return *value;
    }
    std::string quoted = "\"";
    for (const char c : *value) {
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    }
    return quoted + "\"";
}

std::optional<std::string> PortText(const std::optional<int>& port) {
    return port ? std::optional<std::string>(std::to_string(*port)) : std::nullopt;
}

}  // namespace

std::string AnsibleGroupName(const Network& network) {
    if (network.interfaceName.empty() && network.subnet.empty()) {
        return "net_outside";
    }
    std::string name = "net_";
    for (const char c : network.interfaceName + " " + network.subnet) {
        const char safe = AsciiLetterOrDigit(c) ? c : '_';
        // One '_' for every run of other characters.
        if (safe != '_' || name.back() != '_') {
            name += safe;
        }
    }
    while (name.size() > 4 && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

std::string AnsibleInventory(const std::vector<TerminalRow>& terminals) {
    // The row seen last at each address takes the address as its name.
    std::map<std::string, const TerminalRow*> namedBy;
    for (const auto& row : terminals) {
        auto [at, added] = namedBy.try_emplace(row.address, &row);
        if (!added && row.lastSeenMs > at->second->lastSeenMs) {
            at->second = &row;
        }
    }
    // Groups by network, named uniquely.
    std::map<std::pair<std::string, std::string>, std::vector<const TerminalRow*>> byNetwork;
    for (const auto& row : terminals) {
        byNetwork[{row.network.interfaceName, row.network.subnet}].push_back(&row);
    }
    std::string out =
        "# The terminals that ostrabel's inventory holds, one group per network of this PC\n"
        "# (ostrabel inventory export --format ansible; save it as FILE.yml).\n"
        "all:\n";
    if (byNetwork.empty()) {
        return out + "  children: {}\n";
    }
    out += "  children:\n";
    std::set<std::string> groupNames;
    for (const auto& [key, rows] : byNetwork) {
        std::string group = AnsibleGroupName({key.first, key.second});
        for (int n = 2; !groupNames.insert(group).second; ++n) {
            group = AnsibleGroupName({key.first, key.second}) + "_" + std::to_string(n);
        }
        out += "    " + group + ":\n";
        out += "      vars:\n";
        out += "        ostrabel_interface: " + Quoted(key.first) + "\n";
        out += "        ostrabel_subnet: " + Quoted(key.second) + "\n";
        out += "      hosts:\n";
        for (const TerminalRow* row : rows) {
            const bool named = namedBy[row->address] == row;
            const std::string host = named ? row->address : row->address + "_" + MacText(row->mac);
            out += "        " + Quoted(host) + ":\n";
            if (!named) {
                out += "          ansible_host: " + Quoted(row->address) + "\n";
            }
            out += "          mac: " + Quoted(MacText(row->mac)) + "\n";
            out += "          state: " + Quoted(row->present ? "present" : "missing") + "\n";
            out += "          last_seen: " + Quoted(UtcText(row->lastSeenMs)) + "\n";
        }
    }
    return out;
}

std::string PlanCsv(const std::vector<AcceptedSettings>& settings) {
    std::string out =
        "# The settings that terminals last accepted from ostrabel (ostrabel inventory export --format plan).\n"
        "# Terminals cannot be asked for their settings: a change made by another tool is not here.\n"
        "mac,command,address,port,gateway,mask,mode\n";
    std::string modes;
    for (const auto& terminal : settings) {
        const std::string mac = MacText(terminal.mac);
        if (terminal.client) {
            const auto& v = terminal.client->values;
            out += mac + ",set-client," + CsvField(v.address) + "," + CsvField(PortText(v.port)) + "," +
                   CsvField(v.gateway) + "," + CsvField(v.mask) + ",\n";
        }
        if (terminal.server) {
            const auto& v = terminal.server->values;
            out += mac + ",set-server," + CsvField(v.address) + "," + CsvField(PortText(v.port)) + ",,,\n";
        }
        if (terminal.mode && (terminal.mode->values.mode == "client" || terminal.mode->values.mode == "server")) {
            modes += "# " + mac + " last accepted mode " + *terminal.mode->values.mode +
                     " (a set-mode row reaches every terminal)\n";
        }
    }
    return out + modes;
}

}  // namespace ostrabel::inventory
