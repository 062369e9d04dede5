#include "ops/plan.h"

#include <algorithm>
#include <map>

#include "ops/command_fields.h"
#include "ops/csv.h"
#include "ops/echo_text.h"
#include "ops/value_checks.h"

namespace ostrabel::ops {
namespace {

std::string At(int line) { return "line " + std::to_string(line) + ": "; }

std::string ColumnList() {
    std::string list = "command";
    for (const auto& name : FieldNames()) {
        list += ", " + name;
    }
    return list;
}

std::optional<std::string> FieldValues::*Member(const std::string& name) {
    if (name == "mac") {
        return &FieldValues::mac;
    }
    if (name == "address") {
        return &FieldValues::address;
    }
    if (name == "port") {
        return &FieldValues::port;
    }
    if (name == "gateway") {
        return &FieldValues::gateway;
    }
    if (name == "mask") {
        return &FieldValues::mask;
    }
    if (name == "mode") {
        return &FieldValues::mode;
    }
    return nullptr;
}

std::optional<CommandKind> ParseKind(const std::string& text) {
    const std::string word = LowerAscii(text);
    if (word == "set-server") {
        return CommandKind::SetServer;
    }
    if (word == "set-client") {
        return CommandKind::SetClient;
    }
    if (word == "set-mode") {
        return CommandKind::SetMode;
    }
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
        case FieldProblem::Kind::Doubtful: return problem.field + ": " + problem.message;
    }
    return {};
}

// The first kMaxPlanMessages messages, then a count of the rest.
class Messages {
public:
    explicit Messages(std::vector<std::string>& into) : into_(into) {}
    void push_back(std::string message) {
        if (into_.size() < kMaxPlanMessages) {
            into_.push_back(std::move(message));
        } else {
            ++more_;
        }
    }
    bool empty() const { return into_.empty(); }
    void Close(const char* what) {
        if (more_ > 0) {
            into_.push_back("and " + std::to_string(more_) + " more " + what);
        }
    }

private:
    std::vector<std::string>& into_;
    std::size_t more_ = 0;
};

}  // namespace

namespace {

void ParseInto(std::string_view text, bool force, Plan& plan, Messages& problems, Messages& warnings) {
    // Spreadsheets often begin their CSV files with a UTF-8 byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    CsvText csv = ReadCsv(text);
    std::erase_if(csv.records, [](const CsvRecord& r) { return !r.fields.empty() && r.fields[0].starts_with('#'); });

    if (csv.records.empty() || (!csv.error.empty() && csv.records.front().line >= csv.errorLine)) {
        problems.push_back(csv.error.empty() ? "the plan is empty: it needs a header line (" + ColumnList() + ")"
                                             : At(csv.errorLine) + csv.error);
        return;
    }

    // The header.
    const CsvRecord& header = csv.records.front();
    std::vector<std::string> columns;
    std::map<std::string, int> seen;
    if (header.fieldCount > header.fields.size()) {
        problems.push_back(At(header.line) + "the header has " + std::to_string(header.fieldCount) +
                           " columns; a plan has at most one of each (" + ColumnList() + ")");
    }
    for (const auto& name : header.fields) {
        const std::string lower = LowerAscii(name);
        if (lower != "command" && Member(lower) == nullptr) {
            problems.push_back(At(header.line) + "unknown column " + Quoted(name) + " (the columns are " +
                               ColumnList() + ")");
        } else if (seen[lower]++ == 1) {
            problems.push_back(At(header.line) + "column " + lower + " appears twice");
        }
        columns.push_back(lower);
    }
    if (seen.count("command") == 0) {
        problems.push_back(At(header.line) +
                           "the header has no column command (the first line that is "
                           "not a comment names the columns: " +
                           ColumnList() + ")");
    }
    if (!problems.empty()) {
        return;
    }

    // The rows.
    for (std::size_t r = 1; r < csv.records.size(); ++r) {
        const CsvRecord& record = csv.records[r];
        if (record.fieldCount > columns.size()) {
            problems.push_back(At(record.line) + "the row has " + std::to_string(record.fieldCount) +
                               " fields but the header names " + std::to_string(columns.size()) + " columns");
            continue;
        }
        FieldValues values;
        std::string command;
        for (std::size_t c = 0; c < record.fields.size(); ++c) {
            if (record.fields[c].empty()) {
                continue;
            }
            if (columns[c] == "command") {
                command = record.fields[c];
            } else {
                values.*Member(columns[c]) = record.fields[c];
            }
        }
        const auto kind = ParseKind(command);
        if (!kind) {
            problems.push_back(
                At(record.line) +
                (command.empty() ? std::string("the row has no command") : "unknown command " + Quoted(command)) +
                " (set-server, set-client or set-mode)");
            continue;
        }
        std::vector<FieldProblem> fieldProblems;
        auto built = BuildCommand(*kind, values, fieldProblems);
        bool blocked = false;
        for (const auto& problem : fieldProblems) {
            if (Blocks(problem, force)) {
                blocked = true;
                problems.push_back(At(record.line) + Explain(problem, *kind) +
                                   (problem.kind == FieldProblem::Kind::Doubtful ? kForceHint : ""));
            } else {
                warnings.push_back(At(record.line) + Explain(problem, *kind) + "; sent all the same (--force)");
            }
        }
        if (built && !blocked) {
            plan.rows.push_back({record.line, *built});
        }
    }
    if (!csv.error.empty()) {
        problems.push_back(At(csv.errorLine) + csv.error);
    }
    if (plan.rows.empty() && problems.empty()) {
        problems.push_back("the plan has a header but no rows");
    }
}

}  // namespace

Plan ParsePlan(std::string_view text, bool force) {
    Plan plan;
    Messages problems(plan.problems), warnings(plan.warnings);
    ParseInto(text, force, plan, problems, warnings);
    problems.Close("problem(s)");
    warnings.Close("warning(s)");
    return plan;
}

}  // namespace ostrabel::ops
