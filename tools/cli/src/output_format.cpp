#include "output_format.h"

#include <algorithm>

namespace ostrabel::cli {
namespace {

std::string Pad(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

// Address texts come from the network; whatever is not plain printable ASCII
// is escaped so that the output stays valid JSON.
std::string JsonString(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += "\\u00";
            out.push_back(kDigits[byte >> 4]);
            out.push_back(kDigits[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

std::optional<OutputFormat> ParseOutputFormat(std::string_view text) {
    if (text == "table") return OutputFormat::Table;
    if (text == "json") return OutputFormat::Json;
    if (text == "csv") return OutputFormat::Csv;
    return std::nullopt;
}

std::string FormatTerminals(const std::vector<FoundTerminal>& terminals, OutputFormat format) {
    std::string out;
    switch (format) {
        case OutputFormat::Table: {
            if (terminals.empty()) {
                return out;
            }
            std::size_t ipWidth = 2;
            for (const auto& t : terminals) ipWidth = std::max(ipWidth, t.ip.size());
            out += Pad("IP", ipWidth) + "  " + Pad("MAC", 12) + "  ANSWERS\n";
            for (const auto& t : terminals) {
                out += Pad(t.ip, ipWidth) + "  " + FormatMac(t.mac) + "  " + std::to_string(t.answers) + "\n";
            }
            break;
        }
        case OutputFormat::Json: {
            if (terminals.empty()) {
                return "[]\n";
            }
            out += "[\n";
            for (std::size_t i = 0; i < terminals.size(); ++i) {
                const auto& t = terminals[i];
                out += "  {\"ip\": " + JsonString(t.ip) + ", \"mac\": \"" + FormatMac(t.mac) +
                       "\", \"answers\": " + std::to_string(t.answers) + "}";
                out += i + 1 < terminals.size() ? ",\n" : "\n";
            }
            out += "]\n";
            break;
        }
        case OutputFormat::Csv: {
            out += "ip,mac,answers\n";
            for (const auto& t : terminals) {
                out += CsvField(t.ip) + "," + FormatMac(t.mac) + "," + std::to_string(t.answers) + "\n";
            }
            break;
        }
    }
    return out;
}

}  // namespace ostrabel::cli
