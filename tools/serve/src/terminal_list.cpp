#include "terminal_list.h"

#include <algorithm>

#include "ops/address_text.h"
#include "site.h"

namespace ostrabel::serve {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Holds(std::string_view text, std::string_view lowerNeedle) {
    if (lowerNeedle.empty()) {
        return true;
    }
    const auto it = std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(),
                                [](char a, char b) { return Lower(a) == b; });
    return it != text.end();
}

std::uint32_t IpKey(const std::string& ip) { return ops::IsDottedIpv4(ip) ? ops::Ipv4Value(ip) : 0; }

// A MAC typed with separators ("02:4f:53") matches the list's bare digits.
std::string WithoutSeparators(std::string_view text) {
    std::string bare;
    for (const char c : text) {
        if (c != ':' && c != '-' && c != '.') {
            bare += c;
        }
    }
    return bare;
}

// A CSV field as a spreadsheet reads it back: quoted when it holds a comma,
// a quote or a line end, and never taken for a formula.
std::string CsvField(std::string_view value) {
    std::string field(value);
    if (!field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@')) {
        field.insert(0, 1, '\'');
    }
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

}  // namespace

bool ParseSortColumn(std::string_view column, SortColumn& sort) {
    static constexpr std::pair<std::string_view, SortColumn> kColumns[] = {
        {"ip", SortColumn::Ip},           {"mac", SortColumn::Mac},     {"interface", SortColumn::Interface},
        {"answers", SortColumn::Answers}, {"state", SortColumn::State},
    };
    for (const auto& [name, value] : kColumns) {
        if (column == name) {
            sort = value;
            return true;
        }
    }
    return false;
}

std::vector<TerminalRow> Shown(std::vector<TerminalRow> rows, const ListView& view) {
    std::string needle;
    for (const char c : view.filter) {
        needle += Lower(c);
    }
    const std::string bareNeedle = WithoutSeparators(needle);
    std::erase_if(rows, [&](const TerminalRow& row) {
        return !(Holds(row.ip, needle) || Holds(row.mac, bareNeedle.empty() ? needle : bareNeedle) ||
                 Holds(row.interfaceName, needle) || Holds(row.state.value_or(""), needle) ||
                 Holds(row.previousIp.value_or(""), needle));
    });
    // Ties fall back on the address and then the MAC, ascending whatever
    // the order asked for, the order of the tool's own list, so that the
    // same list always shows the same way.
    const auto base = [](const TerminalRow& a, const TerminalRow& b) {
        const auto ka = IpKey(a.ip), kb = IpKey(b.ip);
        return ka != kb ? ka < kb : a.mac < b.mac;
    };
    // Negative, zero or positive as `a` comes before, with or after `b` in
    // the column asked for.
    const auto compare = [&](const TerminalRow& a, const TerminalRow& b) -> int {
        const auto order = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
        switch (view.sort) {
            case SortColumn::Ip: return order(IpKey(a.ip), IpKey(b.ip));
            case SortColumn::Mac: return order(a.mac, b.mac);
            case SortColumn::Interface: return order(a.interfaceName, b.interfaceName);
            case SortColumn::Answers: return order(a.answers, b.answers);
            case SortColumn::State: return order(a.state.value_or(""), b.state.value_or(""));
        }
        return 0;
    };
    std::sort(rows.begin(), rows.end(), [&](const TerminalRow& a, const TerminalRow& b) {
        const int c = compare(a, b);
        if (c != 0) {
            return view.descending ? c > 0 : c < 0;
        }
        return base(a, b);
    });
    return rows;
}

std::string ExportJson(const std::vector<TerminalRow>& rows) {
    std::string text = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text += (i == 0 ? "" : ",") + TerminalJson(rows[i]);
    }
    return text + "]";
}

std::string ListJson(const std::vector<TerminalRow>& rows, int round) {
    return "{\"terminals\":" + ExportJson(rows) + ",\"count\":" + std::to_string(rows.size()) +
           ",\"round\":" + std::to_string(round) + "}";
}

std::string ExportCsv(const std::vector<TerminalRow>& rows) {
    std::string text = "ip,mac,interface,answers,state,previous_ip\r\n";
    for (const TerminalRow& row : rows) {
        text += CsvField(row.ip) + "," + CsvField(row.mac) + "," + CsvField(row.interfaceName) + "," +
                std::to_string(row.answers) + "," + CsvField(row.state.value_or("")) + "," +
                CsvField(row.previousIp.value_or("")) + "\r\n";
    }
    return text;
}

}  // namespace ostrabel::serve
