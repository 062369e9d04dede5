// What the core's policy tests share: scripted terminals by number, and
// events kept for the test to read.
#pragma once

#include <string>
#include <vector>

#include "ops/config_command.h"
#include "ops/events.h"
#include "scripted_session.h"

namespace ostrabel::ops::test {

// Terminal `i` of the script: 198.18.1.i, MAC 02:4F:53:00:00:ii, answering
// a search after 1 ms and accepting every command after 2 ms.
inline Mac MacOf(int i) { return {0x02, 0x4F, 0x53, 0x00, 0x00, static_cast<std::uint8_t>(i)}; }
inline std::string IpOf(int i) { return "198.18.1." + std::to_string(i); }
inline ScriptedTerminal Terminal(int i) {
    ScriptedTerminal t;
    t.ip = IpOf(i);
    t.mac = MacOf(i);
    t.replies = {{0x29, {}}, {0x6E, {}}, {0x79, {}}};
    return t;
}

// The commands of the script: a set-server of terminal `terminal` to
// `address`:6000, a set-client to `address`:5020 behind 198.18.0.1 in
// 198.18.0.0/15, and a set-mode to server.
inline ConfigCommand SetServer(int terminal, const std::string& address = "198.18.0.1") {
    ConfigCommand c;
    c.kind = CommandKind::SetServer;
    c.mac = MacOf(terminal);
    c.address = address;
    c.port = 6000;
    return c;
}
inline ConfigCommand SetClient(int terminal, const std::string& address) {
    ConfigCommand c;
    c.kind = CommandKind::SetClient;
    c.mac = MacOf(terminal);
    c.address = address;
    c.port = 5020;
    c.gateway = "198.18.0.1";
    c.mask = "255.254.0.0";
    return c;
}
inline ConfigCommand SetMode() {
    ConfigCommand c;
    c.kind = CommandKind::SetMode;
    c.mode = TerminalMode::Server;
    return c;
}

// The PC of the script: 198.18.0.1/15 on eth0.
inline std::vector<InterfaceNetwork> PcNetworks() { return {{"eth0", 0xC6120001u, 0xFFFE0000u}}; }

class RecordedEvents : public Events {
public:
    void OnProgress(const Progress& p) override { progresses.push_back(p); }
    void OnWarning(const Warning& w) override { warnings.push_back(w); }
    void OnSearched(std::size_t terminals) override { searchedTerminals.push_back(terminals); }
    void OnChecked(const CheckReport& report) override { checks.push_back(report); }
    void OnVerifying(const VerifyStarted& v) override { verifies.push_back(v); }
    void OnLateAnswer(const LateAnswer& late) override { lates.push_back(late); }
    void OnRowDone(const RowResult& row) override { rows.push_back(row); }

    template <typename W>
    std::vector<W> warningsOf() const {
        std::vector<W> of;
        for (const Warning& w : warnings) {
            if (const W* one = std::get_if<W>(&w)) {
                of.push_back(*one);
            }
        }
        return of;
    }

    std::vector<Progress> progresses;
    std::vector<Warning> warnings;
    std::vector<std::size_t> searchedTerminals;
    std::vector<CheckReport> checks;
    std::vector<VerifyStarted> verifies;
    std::vector<LateAnswer> lates;
    std::vector<RowResult> rows;
};

}  // namespace ostrabel::ops::test
