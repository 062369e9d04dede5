#include "output_format.h"

#include <algorithm>

#include "ops/echo_text.h"

namespace ostrabel::cli {
namespace {

// The maximum keeps resize from cutting a text that is longer than the column: Pad("abc", 2) stays
// "abc", and Pad("abc", 5) gains two blanks. Widths count bytes, so a name in multi-byte UTF-8
// takes more of the width than it shows on screen.
std::string Pad(std::string text, std::size_t width) {
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

}  // namespace

// Texts that reach the output (a command's description holds values that
// the user typed) are escaped so that the output stays valid JSON.  Well-formed
// UTF-8 (an adapter named 本地连接) stays as it is; any other byte is written
// as the code point of its value.
std::string JsonString(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The byte is taken unsigned because char may be signed; a negative value would fail the
        // range tests and index kDigits outside its bounds.
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes from 0x80 up are tried as UTF-8, and a length of 0 sends the byte on to the
        // escapes below. The loop adds one itself, so a three-byte sequence moves i on by two
        // here.
        if (const std::size_t length = byte >= 0x80 ? Utf8SequenceLength(text.substr(i)) : 0; length != 0) {
            out.append(text.substr(i, length));
            i += length - 1;
        } else if (c == '"' || c == '\\') {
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

// A field is quoted only when it holds a comma, a quote or a line break, and quotes inside it are
// doubled: a"b,c becomes "a""b,c". Other fields, the empty one included, pass unchanged.
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    return out + "\"";
}

namespace {

const char* ResultWord(Outcome outcome) {
    switch (outcome) {
        case Outcome::Accepted: return "accepted";
        case Outcome::Refused: return "refused";
        case Outcome::NoAnswer: return "no answer";
        case Outcome::NotFound: return "not found";
        case Outcome::SeveralAddresses: return "several addresses";
        case Outcome::Stray: return "stray";
        case Outcome::OtherCommand: return "other command";
        case Outcome::Late: return "late";
        case Outcome::MoreStrays: return "more strays";
        case Outcome::Missed: return "missed by the search";
        case Outcome::Moved: return "moved";
        case Outcome::Stayed: return "accepted";
        case Outcome::NotSeen: return "accepted, not seen";
        case Outcome::Ambiguous: return "ambiguous";
        case Outcome::Contradicting: return "contradicting answers";
        case Outcome::Interrupted: return "interrupted";
    }
    return "";
}

// An absent status gives an empty text, which CSV uses as its empty field; the JSON branch tests
// for absence itself and writes null.
std::string StatusText(const ResultRow& row) { return row.status ? std::to_string(*row.status) : ""; }

// Rows of a sender that the command did not address, or did not ask this:
// shown with the sender's port.
bool ShowsPort(const ResultRow& row) { return !IsTerminalRow(row) && row.outcome != Outcome::MoreStrays; }

// A terminal's port in JSON is the link port that the command went to; the
// summed-up strays have none.
std::string PortOf(const ResultRow& row) { return IsTerminalRow(row) ? "5002" : "null"; }

}  // namespace

std::string ResultName(Outcome outcome) { return ResultWord(outcome); }

// The match is exact and case-sensitive: "json" is taken, "JSON" gives nothing.
std::optional<OutputFormat> ParseOutputFormat(std::string_view text) {
    if (text == "table") {
        return OutputFormat::Table;
    }
    if (text == "json") {
        return OutputFormat::Json;
    }
    if (text == "csv") {
        return OutputFormat::Csv;
    }
    return std::nullopt;
}

std::string MissingLine(std::size_t missing) {
    return std::to_string(missing) + (missing == 1 ? " known terminal" : " known terminals") +
           " did not answer: see ostrabel inventory";
}

std::string FormatTerminals(const std::vector<FoundTerminal>& terminals, OutputFormat format, int rounds,
                            const inventory::SearchStanding& standing) {
    std::string out;
    const std::string roundsText = std::to_string(rounds);
    const auto verdictOf = [&](std::size_t i) -> const inventory::TerminalVerdict* {
        return standing.recorded && i < standing.verdicts.size() ? &standing.verdicts[i] : nullptr;
    };
    switch (format) {
        case OutputFormat::Table: {
            if (terminals.empty()) {
                if (standing.recorded && standing.missing > 0) {
                    out += MissingLine(standing.missing) + "\n";
                }
                return out;
            }
            std::size_t ipWidth = 2;
            std::size_t interfaceWidth = 9;
            std::size_t previousWidth = 8;
            for (std::size_t i = 0; i < terminals.size(); ++i) {
                ipWidth = std::max(ipWidth, terminals[i].ip.size());
                interfaceWidth = std::max(interfaceWidth, terminals[i].interfaceName.size());
                if (const auto* verdict = verdictOf(i)) {
                    previousWidth = std::max(previousWidth, verdict->previousAddress.size());
                }
            }
            out += Pad("IP", ipWidth) + "  " + Pad("MAC", 12) + "  ANSWERS  " +
                   (standing.recorded ? Pad("INTERFACE", interfaceWidth) + "  STATE  PREVIOUS\n" : "INTERFACE\n");
            for (std::size_t i = 0; i < terminals.size(); ++i) {
                const auto& t = terminals[i];
                std::string line = Pad(t.ip, ipWidth) + "  " + FormatMac(t.mac) + "  " +
                                   Pad(std::to_string(t.answers), 7) + "  " +
                                   (t.interfaceName.empty() ? "-" : t.interfaceName);
                std::size_t width = ipWidth + 25 + interfaceWidth;
                if (standing.recorded) {
                    const auto* verdict = verdictOf(i);
                    line = Pad(line, width) + "  " +
                           Pad(verdict != nullptr ? inventory::StateName(verdict->state) : "-", 5) + "  " +
                           (verdict != nullptr && !verdict->previousAddress.empty() ? verdict->previousAddress : "-");
                    width += 9 + previousWidth;
                }
                if (t.sharedMac) {
                    line = Pad(line, width) + "  shared MAC";
                }
                out += line + "\n";
            }
            out += std::to_string(terminals.size()) + (terminals.size() == 1 ? " terminal" : " terminals") +
                   " found in " + roundsText + (rounds == 1 ? " round\n" : " rounds\n");
            if (standing.recorded && standing.missing > 0) {
                out += MissingLine(standing.missing) + "\n";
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
                const auto* verdict = verdictOf(i);
                out += "  {\"ip\": " + JsonString(t.ip) + ", \"mac\": \"" + FormatMac(t.mac) +
                       "\", \"answers\": " + std::to_string(t.answers) +
                       ", \"shared_mac\": " + (t.sharedMac ? "true" : "false") +
                       ", \"interface\": " + (t.interfaceName.empty() ? "null" : JsonString(t.interfaceName)) +
                       ", \"rounds\": " + roundsText + ", \"state\": " +
                       (verdict != nullptr ? JsonString(inventory::StateName(verdict->state)) : "null") +
                       ", \"previous_ip\": " +
                       (verdict != nullptr && !verdict->previousAddress.empty() ? JsonString(verdict->previousAddress)
                                                                                : "null") +
                       "}";
                out += i + 1 < terminals.size() ? ",\n" : "\n";
            }
            out += "]\n";
            break;
        }
        case OutputFormat::Csv: {
            out += "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n";
            for (std::size_t i = 0; i < terminals.size(); ++i) {
                const auto& t = terminals[i];
                const auto* verdict = verdictOf(i);
                out += CsvField(t.ip) + "," + FormatMac(t.mac) + "," + std::to_string(t.answers) + "," +
                       (t.sharedMac ? "yes" : "no") + "," + CsvField(t.interfaceName) + "," + roundsText + "," +
                       (verdict != nullptr ? inventory::StateName(verdict->state) : "") + "," +
                       (verdict != nullptr ? verdict->previousAddress : "") + "\n";
            }
            break;
        }
    }
    return out;
}

std::string FormatResults(const std::string& title, const std::vector<ResultRow>& rows, OutputFormat format,
                          std::int32_t waitMs, const std::string& note) {
    std::string out;
    switch (format) {
        case OutputFormat::Table: {
            out += title + ":\n";
            // A stray shows its sender's port too.
            std::vector<std::string> ips;
            std::size_t ipWidth = 2;
            for (const auto& r : rows) {
                ips.push_back(ShowsPort(r) ? r.ip + ":" + std::to_string(r.port) : r.ip.empty() ? "-" : r.ip);
                ipWidth = std::max(ipWidth, ips.back().size());
            }
            out += "  " + Pad("IP", ipWidth) + "  " + Pad("MAC", 12) + "  RESULT\n";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& r = rows[i];
                out += "  " + Pad(ips[i], ipWidth) + "  " + Pad(r.mac ? FormatMac(*r.mac) : "-", 12) + "  " +
                       OutcomeText(r, waitMs) + (r.sharedMac ? " (shared MAC)" : "") + "\n";
            }
            if (!note.empty()) {
                out += "  " + note + "\n";
            }
            break;
        }
        case OutputFormat::Json: {
            out += "{\"command\": " + JsonString(title) + (note.empty() ? "" : ", \"note\": " + JsonString(note)) +
                   ", \"results\": [";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto& r = rows[i];
                out += i == 0 ? "\n" : ",\n";
                out += "  {\"ip\": " + (r.ip.empty() && !IsTerminalRow(r) ? "null" : JsonString(r.ip)) +
                       ", \"port\": " + (ShowsPort(r) ? std::to_string(r.port) : PortOf(r)) +
                       ", \"mac\": " + (r.mac ? "\"" + FormatMac(*r.mac) + "\"" : "null") +
                       ", \"shared_mac\": " + (r.sharedMac ? "true" : "false") + ", \"result\": \"" +
                       ResultWord(r.outcome) + "\", \"status\": " + (r.status ? StatusText(r) : "null");
                if (r.outcome == Outcome::OtherCommand) {
                    out += ", \"command\": " + std::to_string(r.command);
                }
                if (!IsTerminalRow(r)) {
                    out += ", \"frames\": " + std::to_string(r.frames);
                }
                if (r.outcome == Outcome::MoreStrays) {
                    out += ", \"senders\": " + std::to_string(r.senders);
                }
                if (r.outcome == Outcome::Ambiguous) {
                    out += ", \"heard_at\": [";
                    for (std::size_t k = 0; k < r.heardAt.size(); ++k) {
                        out += (k == 0 ? "" : ", ") + JsonString(r.heardAt[k]);
                    }
                    out += "]";
                }
                if (r.outcome == Outcome::Contradicting) {
                    out += ", \"other_status\": " + (r.otherStatus ? std::to_string(*r.otherStatus) : "null");
                }
                if (r.outcome == Outcome::Moved || r.outcome == Outcome::Stayed || r.outcome == Outcome::NotSeen) {
                    out += ", \"new_address\": " + JsonString(r.movedTo) + ", \"last_seen_at\": " +
                           (r.outcome != Outcome::NotSeen ? JsonString(r.movedTo)
                            : r.lastSeenAt                ? JsonString(*r.lastSeenAt)
                                                          : "null");
                }
                out += "}";
            }
            out += rows.empty() ? "]}\n" : "\n]}\n";
            break;
        }
        case OutputFormat::Csv: {
            out += "command,ip,port,mac,shared_mac,result,status\n";
            for (const auto& r : rows) {
                out += CsvField(title) + "," + CsvField(r.ip) + "," +
                       (ShowsPort(r)       ? std::to_string(r.port)
                        : IsTerminalRow(r) ? "5002"
                                           : "") +
                       "," + (r.mac ? FormatMac(*r.mac) : "") + "," + (r.sharedMac ? "yes" : "no") + "," +
                       CsvField(ResultWord(r.outcome)) + "," + StatusText(r) + "\n";
            }
            break;
        }
    }
    return out;
}

}  // namespace ostrabel::cli
