// The site's operations over the tool's operations core and the link's
// session: what `ostrabel serve` runs.  Each command runs on the thread that
// holds the session, with the same checks, exchanges and verify as on the
// command line; what the core tells becomes the page's events.
#pragma once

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

class CoreOperations final : public Operations {
public:
    CoreOperations(ops::Session& session, CoreSettings settings) : session_(session), settings_(std::move(settings)) {}

    Outcome Run(const Command& command, CommandEvents& events) override;
    std::vector<std::string> Check(const Command& command, const std::vector<TerminalRow>& known) override;
    PlanPreview Preview(std::string_view plan, const std::vector<TerminalRow>& known) override;

private:
    Outcome RunSearch(CommandEvents& events);
    Outcome RunOne(const ops::ConfigCommand& command, bool force, CommandEvents& events);
    Outcome RunPlan(const ApplyCommand& command, CommandEvents& events);

    ops::Session& session_;
    CoreSettings settings_;
};

}  // namespace ostrabel::serve
