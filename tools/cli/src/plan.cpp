#include "plan.h"

#include <algorithm>
#include <map>

#include "command_fields.h"
#include "csv.h"

namespace ostrabel::cli {
namespace {

std::string At(int line) { return "line " + std::to_string(line) + ": "; }

std::string ColumnList() {
    std::string list = "command";
    for (const auto& name : FieldNames()) list += ", " + name;
    return list;
}

std::optional<std::string> FieldValues::*Member(const std::string& name) {
    if (name == "mac") return &FieldValues::mac;
    if (name == "address") return &FieldValues::address;
    if (name == "port") return &FieldValues::port;
    if (name == "gateway") return &FieldValues::gateway;
    if (name == "mask") return &FieldValues::mask;
    if (name == "mode") return &FieldValues::mode;
    return nullptr;
}

std::optional<CommandKind> ParseKind(const std::string& text) {
    if (text == "set-server") return CommandKind::SetServer;
    if (text == "set-client") return CommandKind::SetClient;
    if (text == "set-mode") return CommandKind::SetMode;
    return std::nullopt;
}

std::string Explain(const FieldProblem& problem, CommandKind kind) {
    switch (problem.kind) {
        case FieldProblem::Kind::Missing:
            return std::string(KindName(kind)) + " needs a value in column " + problem.field;
        case FieldProblem::Kind::Unused:
            if (kind == CommandKind::SetMode && problem.field == "mac") {
                return "set-mode names no terminal (every terminal on the LAN takes it), so its mac must be empty";
            }
            return "column " + problem.field + " is not used by " + KindName(kind) + " and must be empty";
        case FieldProblem::Kind::Invalid:
            return problem.field + ": " + problem.message;
    }
    return {};
}

}  // namespace

Plan ParsePlan(std::string_view text) {
    Plan plan;
    // Spreadsheets often begin their CSV files with a UTF-8 byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    CsvText csv = ReadCsv(text);
    std::erase_if(csv.records, [](const CsvRecord& r) { return !r.fields.empty() && r.fields[0].starts_with('#'); });

    if (csv.records.empty() || (!csv.error.empty() && csv.records.front().line >= csv.errorLine)) {
        plan.problems.push_back(csv.error.empty() ? "the plan is empty: it needs a header line (" + ColumnList() + ")"
                                                  : At(csv.errorLine) + csv.error);
        return plan;
    }

    // The header.
    const CsvRecord& header = csv.records.front();
    std::vector<std::string> columns;
    std::map<std::string, int> seen;
    for (const auto& name : header.fields) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        if (lower != "command" && Member(lower) == nullptr) {
            plan.problems.push_back(At(header.line) + "unknown column '" + name + "' (the columns are " +
                                    ColumnList() + ")");
        } else if (seen[lower]++ == 1) {
            plan.problems.push_back(At(header.line) + "column " + lower + " appears twice");
        }
        columns.push_back(lower);
    }
    if (seen.count("command") == 0) {
        plan.problems.push_back(At(header.line) + "the header has no column command (the first line that is "
                                                  "not a comment names the columns: " + ColumnList() + ")");
    }
    if (!plan.problems.empty()) {
        return plan;
    }

    // The rows.
    for (std::size_t r = 1; r < csv.records.size(); ++r) {
        const CsvRecord& record = csv.records[r];
        if (record.fields.size() > columns.size()) {
            plan.problems.push_back(At(record.line) + "the row has " + std::to_string(record.fields.size()) +
                                    " fields but the header names " + std::to_string(columns.size()) + " columns");
            continue;
        }
        FieldValues values;
        std::string command;
        for (std::size_t c = 0; c < record.fields.size(); ++c) {
            if (record.fields[c].empty()) continue;
            if (columns[c] == "command") {
                command = record.fields[c];
            } else {
                values.*Member(columns[c]) = record.fields[c];
            }
        }
        const auto kind = ParseKind(command);
        if (!kind) {
            plan.problems.push_back(At(record.line) +
                                    (command.empty() ? std::string("the row has no command")
                                                     : "unknown command '" + command + "'") +
                                    " (set-server, set-client or set-mode)");
            continue;
        }
        std::vector<FieldProblem> problems;
        if (auto built = BuildCommand(*kind, values, problems)) {
            plan.rows.push_back({record.line, *built});
        }
        for (const auto& problem : problems) {
            plan.problems.push_back(At(record.line) + Explain(problem, *kind));
        }
    }
    if (!csv.error.empty()) {
        plan.problems.push_back(At(csv.errorLine) + csv.error);
    }
    if (plan.rows.empty() && plan.problems.empty()) {
        plan.problems.push_back("the plan has a header but no rows");
    }
    return plan;
}

}  // namespace ostrabel::cli
