#include "ops/command_fields.h"

#include <functional>

#include "ops/echo_text.h"
#include "ops/value_checks.h"

namespace ostrabel::ops {
namespace {

struct FieldRule {
    const char* name;
    std::optional<std::string> FieldValues::*value;
    // Checks the text and stores it in the command; returns the message when
    // the text is not valid.
    std::function<std::optional<std::string>(const std::string&, ConfigCommand&)> store;
};

std::optional<std::string> StoreAddress(const std::string& text, std::string& out) {
    if (!IsDottedIpv4(text)) {
        return NotAnAddress(text);
    }
    out = text;
    return std::nullopt;
}

const std::vector<FieldRule>& Rules() {
    static const std::vector<FieldRule> rules = {
        {"mac", &FieldValues::mac,
         [](const std::string& text, ConfigCommand& c) -> std::optional<std::string> {
             const auto mac = ParseMac(text);
             if (!mac) {
                 return NotAMac(text);
             }
             c.mac = *mac;
             return std::nullopt;
         }},
        {"address", &FieldValues::address,
         [](const std::string& text, ConfigCommand& c) { return StoreAddress(text, c.address); }},
        {"port", &FieldValues::port,
         [](const std::string& text, ConfigCommand& c) -> std::optional<std::string> {
             const auto port = ParsePort(text);
             if (!port) {
                 return NotAPort(text);
             }
             c.port = *port;
             return std::nullopt;
         }},
        {"gateway", &FieldValues::gateway,
         [](const std::string& text, ConfigCommand& c) { return StoreAddress(text, c.gateway); }},
        {"mask", &FieldValues::mask,
         [](const std::string& text, ConfigCommand& c) { return StoreAddress(text, c.mask); }},
        {"mode", &FieldValues::mode,
         [](const std::string& text, ConfigCommand& c) -> std::optional<std::string> {
             const auto mode = ParseMode(text);
             if (!mode) {
                 return Quoted(text) + " is not a mode (client or server)";
             }
             c.mode = *mode;
             return std::nullopt;
         }},
    };
    return rules;
}

bool Needs(CommandKind kind, const std::string& field) {
    switch (kind) {
        case CommandKind::SetServer: return field == "mac" || field == "address" || field == "port";
        case CommandKind::SetClient: return field != "mode";
        case CommandKind::SetMode: return field == "mode";
    }
    return false;
}

}  // namespace

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::optional<TerminalMode> ParseMode(std::string_view text) {
    const std::string word = LowerAscii(text);
    // The window's own names for the two modes, and the bytes that they send.
    if (word == "client" || word == "0" || word == "客户端") {
        return TerminalMode::Client;
    }
    if (word == "server" || word == "1" || word == "服务端") {
        return TerminalMode::Server;
    }
    return std::nullopt;
}

bool Blocks(const FieldProblem& problem, bool force) { return problem.kind != FieldProblem::Kind::Doubtful || !force; }

const std::vector<std::string>& FieldNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& rule : Rules()) {
            n.emplace_back(rule.name);
        }
        return n;
    }();
    return names;
}

std::optional<ConfigCommand> BuildCommand(CommandKind kind, const FieldValues& values,
                                          std::vector<FieldProblem>& problems) {
    ConfigCommand command;
    command.kind = kind;
    bool ok = true;
    for (const auto& rule : Rules()) {
        const std::optional<std::string>& value = values.*(rule.value);
        if (!Needs(kind, rule.name)) {
            if (value) {
                problems.push_back({FieldProblem::Kind::Unused, rule.name, {}});
                ok = false;
            }
            continue;
        }
        if (!value) {
            problems.push_back({FieldProblem::Kind::Missing, rule.name, {}});
            ok = false;
            continue;
        }
        if (auto message = rule.store(*value, command)) {
            problems.push_back({FieldProblem::Kind::Invalid, rule.name, std::move(*message)});
            ok = false;
        }
    }
    if (!ok) {
        return std::nullopt;
    }
    for (auto& doubt : DoubtfulValues(command)) {
        problems.push_back({FieldProblem::Kind::Doubtful, std::move(doubt.field), std::move(doubt.message)});
    }
    return command;
}

}  // namespace ostrabel::ops
