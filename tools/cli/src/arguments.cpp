#include "arguments.h"

#include <algorithm>
#include <set>

#include "ops/command_fields.h"
#include "ops/echo_text.h"
#include "ops/value_checks.h"
#include "option_table.h"

namespace ostrabel::cli {
namespace {

std::string SeeHelp(std::string_view sub) { return " (see ostrabel " + std::string(sub) + " --help)"; }

// One option as given: its declaration and its value (empty for a flag).
struct GivenOption {
    const OptionDeclaration* declared;
    std::string value;
};

struct RawArguments {
    std::vector<GivenOption> options;  // in the order given, each option once
    std::vector<std::string> positional;
    bool help = false;
};

// Splits the arguments of one subcommand into options and positional values;
// reports unknown options, missing values and repeats.
RawArguments Split(const SubcommandDeclaration& sub, const std::vector<std::string_view>& args,
                   std::vector<std::string>& errors) {
    const std::string prefix = ArgumentPrefix(sub.name);
    RawArguments raw;
    std::set<std::string_view> seen;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg(args[i]);
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            raw.help = true;
            continue;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            raw.positional.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        const OptionDeclaration* declared = FindOption(name);
        if (declared == nullptr || OptionOf(sub, name) == nullptr) {
            const auto refused = std::find_if(sub.refused.begin(), sub.refused.end(),
                                              [&](const RefusedOption& r) { return r.name == name; });
            errors.push_back(prefix +
                             (refused != sub.refused.end() ? name + ": " + std::string(refused->reason)
                                                           : "unknown option " + Quoted(arg)) +
                             SeeHelp(sub.name));
            // An option that another subcommand takes keeps its value, so
            // that the value is not read as this one's operand too.
            const bool takesValue = declared != nullptr && !declared->valueName.empty();
            if (takesValue && !value && i + 1 < args.size() && !args[i + 1].starts_with("--")) {
                ++i;
            }
            continue;
        }
        if (declared->valueName.empty()) {
            if (value) {
                errors.push_back(prefix + name + " takes no value");
                continue;
            }
        } else if (!value) {
            if (i + 1 >= args.size()) {
                errors.push_back(prefix + name + " needs a value" + SeeHelp(sub.name));
                continue;
            }
            value = std::string(args[++i]);
        }
        if (!seen.insert(declared->name).second) {
            errors.push_back(prefix + name + " is given twice");
            continue;
        }
        raw.options.push_back({declared, value.value_or("")});
    }
    const std::size_t maxPositional = sub.operand.empty() ? 0 : sub.operands;
    if (raw.positional.size() > maxPositional) {
        const std::string& extra = raw.positional[maxPositional];
        errors.push_back(prefix + "unexpected argument " + Quoted(extra) + SeeHelp(sub.name));
    }
    return raw;
}

// The command of a set-* subcommand from its fields, each problem named by
// the option (or the operand) that gave the field.
void BuildSetCommand(const SubcommandDeclaration& sub, const FieldValues& values, Invocation& invocation,
                     std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    const std::string prefix = ArgumentPrefix(sub.name);
    std::vector<FieldProblem> problems;
    if (auto command = BuildCommand(*sub.command, values, problems)) {
        invocation.command = *command;
    }
    for (const auto& problem : problems) {
        const std::string option = problem.field == "mode" ? "the mode" : "--" + problem.field;
        switch (problem.kind) {
            case FieldProblem::Kind::Missing: errors.push_back(prefix + "missing " + option + SeeHelp(sub.name)); break;
            case FieldProblem::Kind::Invalid: errors.push_back(prefix + option + ": " + problem.message); break;
            case FieldProblem::Kind::Unused:  // the option table does not let these through
                errors.push_back(prefix + option + " is not used by " + std::string(sub.name));
                break;
            case FieldProblem::Kind::Doubtful:
                if (Blocks(problem, invocation.force)) {
                    errors.push_back(prefix + option + ": " + problem.message + kForceHint);
                } else {
                    warnings.push_back(prefix + "warning: " + option + ": " + problem.message +
                                       "; sent all the same (--force)");
                }
                break;
        }
    }
}

}  // namespace

std::string ArgumentPrefix(std::string_view subcommand) {
    return subcommand.empty() ? "ostrabel: " : "ostrabel " + std::string(subcommand) + ": ";
}

ParsedArguments ParseArguments(const std::vector<std::string_view>& args) {
    ParsedArguments parsed;
    Invocation invocation;
    if (args.empty()) {
        parsed.errors.push_back(ArgumentPrefix({}) + "missing the subcommand (see ostrabel --help)");
        return parsed;
    }
    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
        invocation.action = Action::Help;
        if (args.size() > 1) {
            invocation.helpTopic = std::string(args[1]);
        }
        parsed.invocation = invocation;
        return parsed;
    }
    // The completion's own questions, which no user needs to see listed.
    if (args.front() == "complete") {
        invocation.action = Action::Complete;
        invocation.completeWords.assign(args.begin() + 1, args.end());
        parsed.invocation = invocation;
        return parsed;
    }
    // `ostrabel --version` is what scripts try first.
    const std::string_view name = args.front() == "--version" ? "version" : args.front();
    const SubcommandDeclaration* sub = FindSubcommand(name);
    if (sub == nullptr) {
        parsed.errors.push_back(ArgumentPrefix({}) + "unknown subcommand " + Quoted(name) + " (see ostrabel --help)");
        return parsed;
    }
    invocation.subcommand = std::string(sub->name);
    const std::string prefix = ArgumentPrefix(sub->name);
    std::vector<std::string>& errors = parsed.errors;
    const RawArguments raw = Split(*sub, {args.begin() + 1, args.end()}, errors);
    if (raw.help) {
        invocation.action = Action::Help;
        invocation.helpTopic = std::string(sub->name);
        parsed.errors.clear();
        parsed.invocation = invocation;
        return parsed;
    }
    invocation.action = sub->action;
    invocation.toolVersion = args.front() == "--version";
    FieldValues fields;
    for (const auto& given : raw.options) {
        given.declared->read({given.declared->name, given.value, invocation, fields, errors, prefix});
    }
    bool operandGiven = true;
    if (!sub->operand.empty()) {
        operandGiven = !raw.positional.empty();
        if (operandGiven) {
            for (std::size_t i = 0; i < raw.positional.size() && i < sub->operands; ++i) {
                sub->readOperand(raw.positional[i], invocation, fields);
            }
        } else {
            errors.push_back(prefix + std::string(sub->missingOperand) + SeeHelp(sub->name));
        }
    }
    // Without the operand, set-mode's command has nothing to be checked.
    if (sub->command && operandGiven) {
        BuildSetCommand(*sub, fields, invocation, errors, parsed.warnings);
    }
    if (errors.empty()) {
        parsed.invocation = invocation;
    }
    return parsed;
}

}  // namespace ostrabel::cli
