// The site's operations over the tool's operations core and the link's
// session: what `ostrabel serve` runs.  Each command runs on the thread that
// holds the session, with the same checks, exchanges and verify as on the
// command line; what the core tells becomes the page's events.
#pragma once

#include <atomic>

#include "inventory_recorder.h"
#include "operations.h"
#include "ops/apply.h"
#include "ops/command.h"
#include "ops/search.h"
#include "ops/session.h"

namespace ostrabel::serve {

struct CoreSettings {
    ops::SearchRequest search;     // the page's search: --rounds, --wait, --gap
    ops::CommandSettings command;  // every command's: --wait-time, --search-wait, --verify-wait, ...
};

// Every command is one run of the inventory that `recorder` records into
// (by the session and client that asked for it), its search or its changes
// recorded as the command line records them; the list gains each
// terminal's state and the known terminals that did not answer.  The
// history is the store's while it records, and this server's own after a
// fault of the store or without one.
class CoreOperations final : public Operations {
public:
    CoreOperations(ops::Session& session, CoreSettings settings, inventory::Recorder& recorder)
        : session_(session),
          settings_(std::move(settings)),
          recorder_(recorder),
          storePath_(recorder.path()),
          recording_(recorder.recording()) {}

    Outcome Run(const Command& command, const RunBy& by, CommandEvents& events) override;
    std::vector<std::string> Check(const Command& command, const std::vector<TerminalRow>& known) override;
    PlanPreview Preview(std::string_view plan, const std::vector<TerminalRow>& known) override;
    std::optional<std::vector<HistoryEntry>> StoredHistory(std::size_t limit, std::size_t terminalsPerEntry) override;

private:
    Outcome Perform(const Command& command, CommandEvents& events);
    Outcome RunSearch(CommandEvents& events);
    Outcome RunOne(const ops::ConfigCommand& command, bool force, CommandEvents& events);
    Outcome RunPlan(const ApplyCommand& command, CommandEvents& events);

    ops::Session& session_;
    CoreSettings settings_;
    inventory::Recorder& recorder_;  // used on the command thread alone
    const std::string storePath_;
    // Whether the store still records: read by the HTTP thread's history.
    std::atomic<bool> recording_;
};

}  // namespace ostrabel::serve
