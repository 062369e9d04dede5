// The inventory beneath every front end: what the operations core found and
// sent, recorded into the store, and how each terminal of a search stands
// against it.  The command line and the site page record through this alone,
// so that both keep the same inventory the same way.
//
// A fault of the store (a file that is not one, no permission, a full disk)
// stops the recording, never the work: it is handed once to the front end's
// `onFault`, which says which file and why nothing is recorded, and every
// later record is a no-op.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inventory_records.h"
#include "ops/apply.h"
#include "ops/command.h"
#include "ops/events.h"
#include "ops/interface_networks.h"
#include "ops/search.h"
#include "store.h"

namespace ostrabel::inventory {

// Which store a run records into.
struct StoreChoice {
    std::string path;          // empty: none (--no-inventory)
    bool defaultPath = false;  // the default one, whose folders the first write makes
};

// --no-inventory, else --inventory FILE, else OSTRABEL_INVENTORY (given as
// `fromEnvironment`; empty counts as unset), else the default path.  The
// two texts are the command line's and the environment's (the ANSI code
// page on Windows); the path chosen is UTF-8.  When
// the system names no default folder, no store, and `why` says so.
StoreChoice ChooseStore(bool disabled, const std::string& fromOption, const std::string& fromEnvironment,
                        std::string& why);

// The networks of this machine as the inventory names them: the
// interface's name and its network ("198.18.0.0/15").
Network NetworkOf(const ops::InterfaceNetwork& network);
// The network that a terminal at `ip`, heard by `interfaceName`, answered on:
// of the networks of that interface, the narrowest that holds `ip`; the
// outside network (both empty) when none does.
Network NetworkOf(const std::string& ip, const std::string& interfaceName,
                  const std::vector<ops::InterfaceNetwork>& networks);

// How the terminals of one search stand: one verdict per terminal of the
// search, in its order, once it was recorded.
struct SearchStanding {
    bool recorded = false;
    std::vector<TerminalVerdict> verdicts;
    std::size_t missing = 0;  // known terminals of the searched networks that did not answer
    // Those terminals themselves, when the front end asked for them (the
    // site page lists them); at most kMaxTerminalsPerSearch.
    std::vector<TerminalRow> missingTerminals;
};

class Recorder {
public:
    using FaultHandler = std::function<void(const StoreError&)>;

    // Records nothing.
    Recorder() = default;
    // Records into the store that `choice` names, opened at the first record.
    Recorder(StoreChoice choice, FaultHandler onFault);

    bool recording() const { return !choice_.path.empty() && !faulted_; }
    const std::string& path() const { return choice_.path; }

    // Opens the store now rather than at the first record: a front end that
    // runs for long (the site page) tells a fault at its start.
    void Open();

    // A run begins, recorded at once (without its exit code) so that its
    // changes belong to it even if it is killed.  The user and the host are
    // this process's when empty.
    void beginRun(const std::string& subcommand, const std::vector<std::string>& arguments, std::string user = {},
                  std::string host = {});
    void endRun(int exitCode);

    // A full search (`ostrabel search`, the page's search) that broadcast by
    // every interface, or by `onlyInterface` alone: the known terminals of
    // the networks that it asked and that did not answer are missing (those
    // outside every network of this PC too, when it asked by every
    // interface).  `networks` are this machine's (Session::LocalNetworks()).
    SearchStanding recordSearch(const ops::SearchResult& search, const std::vector<ops::InterfaceNetwork>& networks,
                                const std::string& onlyInterface, bool listMissing = false);

    // What came back for a command that went out: one change for each row of
    // a terminal (strays are no terminal's).
    void recordResult(const ops::ConfigCommand& command, const std::vector<ops::ResultRow>& rows, std::int32_t waitMs,
                      const std::vector<ops::InterfaceNetwork>& networks);

private:
    template <typename Body>
    void guarded(Body&& body);

    StoreChoice choice_;
    FaultHandler onFault_;
    std::unique_ptr<Store> store_;
    std::optional<std::int64_t> run_;
    bool faulted_ = false;
};

// The core's events passed on to a front end's, with each finished row of a
// plan recorded on the way.
class RecordingEvents final : public ops::Events {
public:
    RecordingEvents(ops::Events& inner, Recorder& recorder, std::int32_t waitMs,
                    std::vector<ops::InterfaceNetwork> networks)
        : inner_(inner), recorder_(recorder), waitMs_(waitMs), networks_(std::move(networks)) {}

    void OnProgress(const ops::Progress& p) override { inner_.OnProgress(p); }
    void OnFrameSent(std::span<const std::uint8_t> frame) override { inner_.OnFrameSent(frame); }
    void OnFrameHeard(const ops::HeardFrame& frame) override { inner_.OnFrameHeard(frame); }
    void OnWarning(const ops::Warning& w) override { inner_.OnWarning(w); }
    void OnSearched(std::size_t terminals) override { inner_.OnSearched(terminals); }
    void OnChecked(const ops::CheckReport& report) override { inner_.OnChecked(report); }
    void OnVerifying(const ops::VerifyStarted& verify) override { inner_.OnVerifying(verify); }
    void OnLateAnswer(const ops::LateAnswer& late) override { inner_.OnLateAnswer(late); }
    // The row is shown first: a fault of the store is told after it.
    void OnRowDone(const ops::RowResult& row) override {
        inner_.OnRowDone(row);
        recorder_.recordResult(row.command, row.rows, waitMs_, networks_);
    }

private:
    ops::Events& inner_;
    Recorder& recorder_;
    std::int32_t waitMs_;
    std::vector<ops::InterfaceNetwork> networks_;
};

}  // namespace ostrabel::inventory
