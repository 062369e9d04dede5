// What `ostrabel` knows of its subcommands and options, said once.  The
// parser (arguments.cpp), the usage lines and option help (help_text.cpp),
// the manual page (made from the help) and the bash completion
// (completion_script.cpp) are all made from these declarations, so that they
// cannot disagree.  CONTRIBUTING.md ("Adding an option") says how to add one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_terms.h"
#include "ops/command_fields.h"
#include "config_command.h"

namespace ostrabel::cli {

struct Invocation;
enum class Action;

// How the bash completion offers a value: nothing (a flag has none; a number
// or a new address is the user's to type), a file, a network interface of
// this machine, a MAC address (`ostrabel complete macs`) or a terminal's
// last address (`ostrabel complete addresses`) from the inventory, or a
// fixed choice.
enum class ValueCompletion { Flag, Text, File, Interface, MacAddress, TerminalAddress, Choice };

// What an option's reader has at hand: the value as given, where to put it,
// and where to tell what is wrong with it.
struct OptionReading {
    std::string_view option;   // "--wait"
    const std::string& value;  // empty for a flag
    Invocation& invocation;
    FieldValues& fields;  // the command's fields (--mac, --address, ...), checked together afterwards
    std::vector<std::string>& errors;
    std::string prefix;  // "ostrabel search: "

    // Tells "PREFIX--option: TEXT".
    void Fail(const std::string& text) const;
    // A count of milliseconds from `minimum` to 2147483647, or a message.
    std::optional<std::int32_t> Milliseconds(std::int32_t minimum) const;
};

struct OptionDeclaration {
    std::string_view name;       // "--wait"
    std::string_view valueName;  // "MS"; empty for a flag
    // One paragraph, wrapped when printed; "{default}" stands for the default.
    std::string help;
    std::string defaultText;  // what "{default}" becomes; empty when the option has no default
    ValueCompletion completion = ValueCompletion::Text;
    // Choice: the words, separated by spaces; File: the extension offered, if any.
    std::string_view choices = {};
    // Reads the value (or the flag) into the invocation; called once, for the
    // option's first appearance.
    void (*read)(const OptionReading& reading) = nullptr;
};

// One option as one subcommand takes it.
struct SubcommandOption {
    std::string_view name;
    // This subcommand's own words for the option where its meaning is
    // narrower than the option's general help; empty: the option's help.
    std::string_view help = {};
    bool required = false;  // shown without brackets in the usage line
    // A choice's words as this subcommand takes them, where they differ from
    // the option's own (separated by spaces); empty: the option's.
    std::string_view choices = {};
};

// The words that `sub` takes for the choice option `taken`.
std::string_view ChoicesOf(const OptionDeclaration& option, const SubcommandOption& taken);

// An option of another subcommand that this one refuses with a reason of its
// own, instead of calling it unknown.
struct RefusedOption {
    std::string_view name;
    std::string_view reason;
};

struct SubcommandDeclaration {
    std::string_view name;     // "set-mode"
    std::string_view summary;  // its line in the overview's list
    Action action;
    std::optional<CommandKind> command;  // Set: the command that it sends
    // The one positional argument, if the subcommand takes one.
    std::string_view operand = {};  // "client|server" in the usage line
    ValueCompletion operandCompletion = ValueCompletion::Text;
    std::string_view operandChoices = {};
    std::string_view missingOperand = {};  // the message when it is not given
    // Called for each positional argument, at most `operands` of them.
    void (*readOperand)(const std::string& text, Invocation& invocation, FieldValues& fields) = nullptr;
    std::size_t operands = 1;
    std::vector<SubcommandOption> options;
    std::vector<RefusedOption> refused = {};
    // The help: the text between the usage lines and the options, and the
    // text after the options, each pre-wrapped and ending with a line break.
    std::string_view about = {};
    std::string_view details = {};
    // Whether it sends commands, so that its help says what counts as an answer.
    bool sends = false;
    bool exitCodes = true;  // whether its help lists the exit codes
};

// Every option, each declared once.
const std::vector<OptionDeclaration>& Options();
// Every subcommand, in the order of the overview.
const std::vector<SubcommandDeclaration>& Subcommands();

const OptionDeclaration* FindOption(std::string_view name);
const SubcommandDeclaration* FindSubcommand(std::string_view name);
// The option as `sub` takes it, or nullptr when it does not take it.
const SubcommandOption* OptionOf(const SubcommandDeclaration& sub, std::string_view name);

// "{default}" in `text` replaced by the option's default.
std::string WithDefault(std::string_view text, const OptionDeclaration& option);

}  // namespace ostrabel::cli
