#include "completion_script.h"

#include <map>
#include <set>

#include "arguments.h"
#include "ops/echo_text.h"
#include "exit_codes.h"
#include "option_table.h"
#include "run_inventory.h"
#include "store.h"

namespace ostrabel::cli {
namespace {

// The part of the script that no table changes: how the words of the
// command line pick what to offer.  The tables before it are made from the
// option table.
constexpr const char* kCompletionLogic = R"bash(
# Offers the values of one kind ("choice WORD...", "file [EXTENSION]",
# "interface", "mac", "address"); a "text" value is the user's to type.
_ostrabel_offer() {
    local command=$1 kind=$2
    shift 2
    case $kind in
        choice) COMPREPLY=($(compgen -W "$*" -- "$cur")) ;;
        file) _filedir "$@" ;;
        interface) COMPREPLY=($(compgen -W "$(ls /sys/class/net 2>/dev/null)" -- "$cur")) ;;
        mac)
            # The tool answers from what it knows of the LAN; the words so far
            # may name where that is kept.
            COMPREPLY=($(compgen -W "$("$command" complete macs "${words[@]:1:cword-1}" 2>/dev/null)" -- "$cur")) ;;
        address)
            COMPREPLY=($(compgen -W "$("$command" complete addresses "${words[@]:1:cword-1}" 2>/dev/null)" -- "$cur")) ;;
    esac
}

_ostrabel() {
    local cur prev words cword
    _init_completion || return

    local subcommand="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *) subcommand=${words[i]}; break ;;
        esac
    done

    if [[ -z $subcommand ]]; then
        COMPREPLY=($(compgen -W "$(_ostrabel_subcommands) help --help --version" -- "$cur"))
        return
    fi
    if [[ $subcommand == help ]]; then
        ((cword == i + 1)) && COMPREPLY=($(compgen -W "$(_ostrabel_subcommands)" -- "$cur"))
        return
    fi

    local value
    value=$(_ostrabel_value "$subcommand" "$prev")
    if [[ $value != flag ]]; then
        _ostrabel_offer "$1" $value
        return
    fi
    local operand
    operand=$(_ostrabel_operand "$subcommand")
    if [[ $cur == -* || $operand == none ]]; then
        COMPREPLY=($(compgen -W "$(_ostrabel_options "$subcommand") --help" -- "$cur"))
        return
    fi
    _ostrabel_offer "$1" $operand
} && complete -F _ostrabel ostrabel
)bash";

std::string KindOf(ValueCompletion completion, std::string_view choices) {
    switch (completion) {
        case ValueCompletion::Flag: return "flag";
        case ValueCompletion::Text: return "text";
        case ValueCompletion::File: return choices.empty() ? "file" : "file " + std::string(choices);
        case ValueCompletion::Interface: return "interface";
        case ValueCompletion::MacAddress: return "mac";
        case ValueCompletion::TerminalAddress: return "address";
        case ValueCompletion::Choice: return "choice " + std::string(choices);
    }
    return "text";
}

std::string OptionNames(const SubcommandDeclaration& sub) {
    std::string names;
    for (const auto& option : sub.options) {
        names += (names.empty() ? "" : " ") + std::string(option.name);
    }
    return names;
}

}  // namespace

std::string BashCompletion() {
    std::string script =
        "# bash completion for ostrabel, made from the tool's option table by\n"
        "# `ostrabel complete bash` when the tool is built.\n"
        "\n"
        "_ostrabel_subcommands() {\n"
        "    echo '";
    std::string names;
    for (const auto& sub : Subcommands()) {
        names += (names.empty() ? "" : " ") + std::string(sub.name);
    }
    script += names + "'\n}\n\n# The options of one subcommand.\n_ostrabel_options() {\n    case $1 in\n";
    for (const auto& sub : Subcommands()) {
        script += "        " + std::string(sub.name) + ") echo '" + OptionNames(sub) + "' ;;\n";
    }
    script +=
        "    esac\n}\n\n"
        "# What follows the option $2 of the subcommand $1: the kind of its value, or\n"
        "# flag when it takes none.\n"
        "_ostrabel_value() {\n    case $1:$2 in\n";
    // A subcommand that takes other words for a choice than the option's
    // own comes first; then one arm per kind, naming every option of it.
    for (const auto& sub : Subcommands()) {
        for (const auto& taken : sub.options) {
            if (!taken.choices.empty()) {
                script += "        " + std::string(sub.name) + ":" + std::string(taken.name) + ") echo '" +
                          KindOf(ValueCompletion::Choice, taken.choices) + "' ;;\n";
            }
        }
    }
    std::map<std::string, std::string> arms;
    for (const auto& option : Options()) {
        if (option.completion != ValueCompletion::Flag) {
            std::string& arm = arms[KindOf(option.completion, option.choices)];
            arm += (arm.empty() ? "" : " | ") + std::string("*:") + std::string(option.name);
        }
    }
    for (const auto& [kind, pattern] : arms) {
        script += "        " + pattern + ") echo '" + kind + "' ;;\n";
    }
    script +=
        "        *) echo flag ;;\n    esac\n}\n\n"
        "# The kind of a subcommand's operand, or none.\n"
        "_ostrabel_operand() {\n    case $1 in\n";
    for (const auto& sub : Subcommands()) {
        if (!sub.operand.empty()) {
            script += "        " + std::string(sub.name) + ") echo '" +
                      KindOf(sub.operandCompletion, sub.operandChoices) + "' ;;\n";
        }
    }
    script += "        *) echo none ;;\n    esac\n}\n";
    return script + kCompletionLogic;
}

int RunComplete(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    const std::string what = words.empty() ? "" : words.front();
    if (what == "bash") {
        out << BashCompletion();
        return kExitOk;
    }
    if (what == "options") {
        for (const auto& sub : Subcommands()) {
            out << sub.name << (sub.options.empty() ? "" : " ") << OptionNames(sub) << "\n";
        }
        return kExitOk;
    }
    if (what == "macs" || what == "addresses") {
        // The terminals that the inventory remembers, read without writing;
        // a completion says nothing of a store it cannot read.
        Invocation invocation;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "--no-inventory") {
                invocation.noInventory = true;
            } else if (words[i] == "--inventory" && i + 1 < words.size()) {
                invocation.inventoryPath = words[++i];
            } else if (words[i].starts_with("--inventory=")) {
                invocation.inventoryPath = words[i].substr(std::string_view("--inventory=").size());
            }
        }
        std::string why;
        const inventory::StoreChoice choice = InventoryChoice(invocation, why);
        if (choice.path.empty()) {
            return kExitOk;
        }
        std::set<std::string> offered;
        try {
            for (const auto& row : inventory::Store::OpenForReading(choice.path)->terminals()) {
                offered.insert(what == "macs" ? inventory::MacText(row.mac) : row.address);
            }
        } catch (const inventory::StoreError&) {
            return kExitOk;
        }
        for (const auto& word : offered) {
            out << word << "\n";
        }
        return kExitOk;
    }
    err << ArgumentPrefix("complete") << (what.empty() ? "missing what to complete" : "unknown " + Quoted(what))
        << " (bash, options, macs or addresses)\n";
    return kExitUsage;
}

}  // namespace ostrabel::cli
