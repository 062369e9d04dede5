/*
 * Turns the command line into an Invocation, or into a list of errors that say why not.
 * ParseArguments finds the subcommand, Split sorts the remaining arguments by that subcommand's
 * option table, and the Read functions check the raw values and store them. Most problems are
 * appended to one shared list without stopping, so the user sees them together, and the Invocation
 * is handed out only when that list is empty. Split has already refused options foreign to the
 * subcommand, so later steps may ask for any option and simply find nothing.
 */
#include "arguments.h"

#include <algorithm>
#include <map>
#include <set>

#include "command_fields.h"
#include "echo_text.h"
#include "help_text.h"
#include "value_checks.h"

namespace ostrabel::cli {
namespace {

// The set that holds a name decides how Split reads on: a name in withValue may consume the next
// argument, a name in flags never does. A name in neither is reported as unknown.
struct SubcommandOptions {
    std::set<std::string> withValue;  // "--mac", ...
    std::set<std::string> flags;      // "--dry-run"
    std::size_t maxPositional = 0;
};

SubcommandOptions OptionsOf(std::string_view sub) {
    if (sub == "search") {
        return {{"--wait", "--rounds", "--gap", "--format", "--interface", "--log"}, {"--quiet"}, 0};
    }
    if (sub == "set-server") {
        // Gateway and mask are absent here, so giving them to set-server is an unknown option and
        // never reaches the field checks.
        return {{"--mac", "--address", "--port", "--ip", "--wait-time", "--search-wait", "--format", "--interface",
                 "--log"},
                {"--force", "--any-reply-byte", "--quiet"},
                0};
    }
    if (sub == "set-client") {
        return {{"--mac", "--address", "--port", "--gateway", "--mask", "--ip", "--wait-time", "--search-wait",
                 "--format", "--interface", "--verify-wait", "--log"},
                {"--force", "--any-reply-byte", "--no-verify", "--quiet"},
                0};
    }
    // The one positional value is the mode.
    if (sub == "set-mode") {
        return {{"--wait-time", "--search-wait", "--rounds", "--gap", "--format", "--interface", "--log"},
                {"--any-reply-byte", "--quiet"},
                1};
    }
    // The one positional value is the plan file. There is no --format, so ReadFormat leaves the
    // format alone for apply.
    if (sub == "apply") {
        return {{"--wait-time", "--search-wait", "--interface", "--verify-wait", "--log"},
                {"--dry-run", "--force", "--any-reply-byte", "--no-verify", "--quiet"},
                1};
    }
    // With an empty table every option is an error except --help and -h, which Split handles
    // before it looks at the table.
    return {};  // version
}

struct RawArguments {
    // Keyed by the full name with its dashes. An option given with an empty value is present here,
    // which differs from one not given.
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;
    bool help = false;
};

// Splits the arguments of one subcommand into options and positional values;
// reports unknown options, missing values and repeats.
RawArguments Split(std::string_view sub, const std::vector<std::string_view>& args, std::vector<std::string>& errors) {
    const SubcommandOptions options = OptionsOf(sub);
    const std::string prefix = "ostrabel " + std::string(sub) + ": ";
    const std::string seeHelp = " (see ostrabel " + std::string(sub) + " --help)";
    RawArguments raw;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string arg(args[i]);
        // Seen only where an option could stand: after "--", or as the value of the option before
        // it, "--help" is ordinary text.
        if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            raw.help = true;
            continue;
        }
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is positional because it is shorter than two characters. After "--" a leading
        // dash no longer matters, so a plan file named "-x" can be given as `-- -x`.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            raw.positional.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        // Cuts at the first '=' only: "--log=a=b" gives the name "--log" and the value "a=b". A
        // single-dash argument is not cut, and "--log=" gives an empty value, not a missing one.
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // A flag with any "=value" is an error, even "=true", and is then not recorded as set.
        if (options.flags.count(name) != 0) {
            if (value) {
                errors.push_back(prefix + name + " takes no value");
            } else if (!raw.flags.insert(name).second) {
                errors.push_back(prefix + name + " is given twice");
            }
            continue;
        }
        // The argument after an unknown option is not skipped, since nothing tells whether it was
        // meant as a value. So `search --foo 5` reports both the unknown option and the unexpected
        // "5".
        if (options.withValue.count(name) == 0) {
            errors.push_back(prefix + "unknown option " + Quoted(arg) + seeHelp);
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                errors.push_back(prefix + name + " needs a value" + seeHelp);
                continue;
            }
            // The next argument is taken as it stands, even with a leading dash, and the increment
            // keeps the loop from reading it again.
            value = std::string(args[++i]);
        }
        // emplace keeps the first value on a repeat; the error then withholds the Invocation.
        if (!raw.values.emplace(name, *value).second) {
            errors.push_back(prefix + name + " is given twice");
        }
    }
    if (raw.positional.size() > options.maxPositional) {
        // Only the first surplus value is named, at index maxPositional: with a limit of 1 that is
        // the second one.
        const std::string& extra = raw.positional[options.maxPositional];
        errors.push_back(prefix + "unexpected argument " + Quoted(extra) + seeHelp);
    }
    return raw;
}

// Tells "not given" (nothing) from "given but empty" (an empty string), which the check of --log
// relies on.
std::optional<std::string> Take(const RawArguments& raw, const std::string& name) {
    const auto it = raw.values.find(name);
    if (it == raw.values.end()) {
        return std::nullopt;
    }
    return it->second;
}

void ReadWaitTime(const RawArguments& raw, const std::string& prefix, Invocation& invocation,
                  std::vector<std::string>& errors) {
    if (const auto text = Take(raw, "--wait-time")) {
        // A text that does not parse leaves the field empty, which is why the error test can read
        // the field itself.
        invocation.waitTimeMs = ParseMilliseconds(*text, 1);
        if (!invocation.waitTimeMs) {
            errors.push_back(prefix + "--wait-time: " + Quoted(*text) +
                             " is not a number of milliseconds from 1 to 2147483647");
        }
    }
}

// How long a search collects answers: `name` is --wait for search, --search-wait
// for the commands that search first.
void ReadWait(const RawArguments& raw, const std::string& name, const std::string& prefix, Invocation& invocation,
              std::vector<std::string>& errors) {
    if (const auto text = Take(raw, name)) {
        // Zero is accepted here, unlike for --wait-time. Without the option the Invocation's own
        // default stays.
        if (const auto wait = ParseMilliseconds(*text, 0)) {
            invocation.searchWaitMs = *wait;
        } else {
            errors.push_back(prefix + name + ": " + Quoted(*text) +
                             " is not a number of milliseconds from 0 to 2147483647");
        }
    }
}

// How many rounds a search may take and how long a quiet gap ends one.
void ReadRounds(const RawArguments& raw, const std::string& prefix, Invocation& invocation,
                std::vector<std::string>& errors) {
    if (const auto text = Take(raw, "--rounds")) {
        // ParseMilliseconds serves as a plain whole-number parser with a minimum of 1; the upper
        // limit is tested separately on the next line.
        const auto rounds = ParseMilliseconds(*text, 1);
        if (rounds && *rounds <= kMaxSearchRounds) {
            invocation.searchRounds = *rounds;
        } else {
            errors.push_back(prefix + "--rounds: " + Quoted(*text) + " is not a number of rounds from 1 to " +
                             std::to_string(kMaxSearchRounds));
        }
    }
    if (const auto text = Take(raw, "--gap")) {
        if (const auto gap = ParseMilliseconds(*text, 1)) {
            invocation.roundGapMs = *gap;
        } else {
            errors.push_back(prefix + "--gap: " + Quoted(*text) +
                             " is not a number of milliseconds from 1 to 2147483647");
        }
    }
}

void ReadFormat(const RawArguments& raw, const std::string& prefix, Invocation& invocation,
                std::vector<std::string>& errors) {
    if (const auto text = Take(raw, "--format")) {
        if (const auto format = ParseOutputFormat(*text)) {
            invocation.format = *format;
        } else {
            errors.push_back(prefix + "--format: " + Quoted(*text) + " is not one of table, json, csv");
        }
    }
}

void ReadSet(std::string_view sub, const RawArguments& raw, Invocation& invocation, std::vector<std::string>& errors,
             std::vector<std::string>& warnings) {
    const std::string prefix = "ostrabel " + std::string(sub) + ": ";
    CommandKind kind = CommandKind::SetMode;
    FieldValues values;
    if (sub == "set-mode") {
        // With no mode there is nothing to build, so this one message is enough and BuildCommand
        // is not called.
        if (raw.positional.empty()) {
            errors.push_back(prefix + "missing the mode, client or server (see ostrabel set-mode --help)");
            return;
        }
        values.mode = raw.positional.front();
    } else {
        kind = sub == "set-server" ? CommandKind::SetServer : CommandKind::SetClient;
        values.mac = Take(raw, "--mac");
        values.address = Take(raw, "--address");
        values.port = Take(raw, "--port");
        // Asked for without regard to the subcommand: for set-server Split has refused both
        // options, so these stay empty.
        values.gateway = Take(raw, "--gateway");
        values.mask = Take(raw, "--mask");
        // The --ip address goes into the Invocation and not into the command's field values, so it
        // is checked here and not by BuildCommand.
        if (const auto ip = Take(raw, "--ip")) {
            if (IsDottedIpv4(*ip)) {
                invocation.ip = *ip;
            } else {
                errors.push_back(prefix + "--ip: " + NotAnAddress(*ip));
            }
        }
    }
    std::vector<FieldProblem> problems;
    if (auto command = BuildCommand(kind, values, problems)) {
        invocation.command = *command;
    }
    // Runs whether or not a command was built, so problems that come along with a finished command
    // are reported too. An error added here still withholds that command, because ParseArguments
    // then returns no Invocation.
    for (const auto& problem : problems) {
        // Problem fields carry option names without dashes: "port" becomes "--port". The mode is
        // positional and has no option name.
        const std::string option = problem.field == "mode" ? "the mode" : "--" + problem.field;
        switch (problem.kind) {
            case FieldProblem::Kind::Missing:
                errors.push_back(prefix + "missing " + option + " (see ostrabel " + std::string(sub) + " --help)");
                break;
            case FieldProblem::Kind::Invalid: errors.push_back(prefix + option + ": " + problem.message); break;
            case FieldProblem::Kind::Unused:  // the option table does not let these through
                errors.push_back(prefix + option + " is not used by " + std::string(sub));
                break;
            case FieldProblem::Kind::Doubtful:
                // The same doubtful value is an error that mentions the force hint or a mere
                // warning, depending on what Blocks says for the --force flag. A warning does not
                // hold back the Invocation.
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

ParsedArguments ParseArguments(const std::vector<std::string_view>& args) {
    ParsedArguments parsed;
    Invocation invocation;
    if (args.empty()) {
        parsed.errors.push_back("ostrabel: missing the subcommand (see ostrabel --help)");
        return parsed;
    }
    // `ostrabel --version` is what scripts try first.
    const std::string_view sub = args.front() == "--version" ? "version" : args.front();
    // Handled before the subcommand check, since help is asked for without a valid subcommand.
    // `ostrabel help set-mode` gives the topic "set-mode"; the topic is passed on unchecked and
    // further arguments are ignored.
    if (sub == "--help" || sub == "-h" || sub == "help") {
        invocation.action = Action::Help;
        if (args.size() > 1) {
            invocation.helpTopic = std::string(args[1]);
        }
        parsed.invocation = invocation;
        return parsed;
    }
    // Must come before Split, because OptionsOf answers an unknown name with an empty table and
    // not with an error.
    if (!IsSubcommand(sub)) {
        parsed.errors.push_back("ostrabel: unknown subcommand " + Quoted(sub) + " (see ostrabel --help)");
        return parsed;
    }
    const std::vector<std::string_view> rest(args.begin() + 1, args.end());
    // A reference into the result, so what the readers append, and the clear() for help below, act
    // on parsed itself.
    std::vector<std::string>& errors = parsed.errors;
    const RawArguments raw = Split(sub, rest, errors);
    // Help wins over mistakes in the same line: `ostrabel search --bogus --help` shows the help
    // and drops the error.
    if (raw.help) {
        invocation.action = Action::Help;
        invocation.helpTopic = std::string(sub);
        parsed.errors.clear();
        parsed.invocation = invocation;
        return parsed;
    }
    const std::string prefix = "ostrabel " + std::string(sub) + ": ";
    ReadWait(raw, sub == "search" ? "--wait" : "--search-wait", prefix, invocation, errors);
    ReadFormat(raw, prefix, invocation, errors);
    invocation.quiet = raw.flags.count("--quiet") != 0;
    if (sub == "version") {
        invocation.action = Action::Version;
        // By now both spellings have become "version" in sub, so only the first argument still
        // tells them apart.
        invocation.toolVersion = args.front() == "--version";
    } else if (sub == "search") {
        invocation.action = Action::Search;
        ReadRounds(raw, prefix, invocation, errors);
    } else if (sub == "apply") {
        invocation.action = Action::Apply;
        invocation.dryRun = raw.flags.count("--dry-run") != 0;
        invocation.force = raw.flags.count("--force") != 0;
        invocation.anyReplyByte = raw.flags.count("--any-reply-byte") != 0;
        ReadWaitTime(raw, prefix, invocation, errors);
        if (raw.positional.empty()) {
            errors.push_back(prefix + "missing the plan file (see ostrabel apply --help)");
        } else {
            invocation.planPath = raw.positional.front();
        }
    } else {
        // Takes whatever IsSubcommand accepts and no branch above handles. A new subcommand needs
        // its own branch, or ReadSet will treat it as set-client.
        invocation.action = Action::Set;
        ReadWaitTime(raw, prefix, invocation, errors);
        // Must be set before ReadSet, which reads it to decide whether a doubtful value is an
        // error or a warning.
        invocation.force = raw.flags.count("--force") != 0;
        invocation.anyReplyByte = raw.flags.count("--any-reply-byte") != 0;
        if (sub == "set-mode") {
            ReadRounds(raw, prefix, invocation, errors);
        }
        ReadSet(sub, raw, invocation, errors, parsed.warnings);
    }
    // True unless switched off, even for subcommands that have no such flag, so it does not by
    // itself mean that a move is to be checked.
    invocation.verify = raw.flags.count("--no-verify") == 0;
    if (const auto text = Take(raw, "--log")) {
        // An empty name can arrive as "--log=" or as an empty quoted argument.
        if (text->empty()) {
            errors.push_back(prefix + "--log: needs the name of a file to append to");
        } else {
            invocation.logPath = *text;
        }
    }
    if (const auto text = Take(raw, "--verify-wait")) {
        if (const auto wait = ParseMilliseconds(*text, 0)) {
            invocation.verifyWaitMs = *wait;
        } else {
            errors.push_back(prefix + "--verify-wait: " + Quoted(*text) +
                             " is not a number of milliseconds from 0 to 2147483647");
        }
    }
    if (const auto text = Take(raw, "--interface")) {
        // An interface name as a system gives them: Linux's are short and
        // plain ("eth1"), Windows' friendly names may hold spaces and run
        // longer ("Ethernet 2").  Whether this machine has it is checked when
        // the link starts.
        const bool plain =
            !text->empty() && text->size() <= 256 &&
            std::none_of(text->begin(), text->end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        // The cast to unsigned char in the test above keeps non-ASCII names valid: where char is
        // signed, the byte 0xC3 would be -61, below 0x20, and count as a control character.
        if (plain) {
            invocation.interfaceName = *text;
        } else {
            errors.push_back(prefix + "--interface: " + Quoted(*text) + " is not a network interface name");
        }
    }
    // One error anywhere leaves the invocation unset, and that is how a caller knows not to act.
    // Warnings are returned in either case.
    if (errors.empty()) {
        parsed.invocation = invocation;
    }
    return parsed;
}

}  // namespace ostrabel::cli
