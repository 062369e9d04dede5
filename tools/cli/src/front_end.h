// What the subcommands share as the core's front end: the session with the
// run's log, the printing of the core's events on standard error (the
// progress line, warnings, the checks, the verify), and the exit codes of
// the core's verdicts.  Only the command line prints; the core never does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "core_terms.h"
#include "exit_codes.h"
#include "ops/command.h"
#include "ops/events.h"
#include "ops/link/link_session.h"
#include "ops/verdict.h"
#include "progress_line.h"

namespace ostrabel::cli {

// A run's session, which an interruption reaches while it lives.
struct SessionCloser {
    void operator()(LinkSession* session) const;
};
using RunSession = std::unique_ptr<LinkSession, SessionCloser>;

// The session of a subcommand that sends, with the run's log opened first
// and recording every frame; null when it cannot start, told, with the exit
// code in `exitCode` (as when the run was interrupted before).
RunSession StartLink(const Invocation& invocation, int& exitCode);

// Ends an interrupted run: says so on standard error under `prefix`, and
// that nothing more was sent, and returns 128 + the signal.
int EndInterrupted(const std::string& prefix, const std::string& what);

// "ostrabel: the search request could not be sent: WHY (...); nothing went out"
void TellNetworkFailure(const std::string& what, const std::string& why);

// How the command line's options have commands go out.
CommandSettings SettingsOf(const Invocation& invocation, std::int32_t waitMs);

// The exit code of a verdict.
int ExitCodeOf(Verdict verdict);

// A command's rows on standard output, in the chosen format, and in the log.
void PrintRows(const std::string& title, const std::vector<ResultRow>& rows, OutputFormat format, std::int32_t waitMs,
               const std::string& note = {});

// The events as the command line shows them on standard error, each message
// under `prefix` ("ostrabel set-client: ") where the subcommand names itself.
class PrintedEvents : public Events {
public:
    PrintedEvents(const Invocation& invocation, std::string prefix);

    void OnProgress(const Progress& progress) override;
    void OnWarning(const Warning& warning) override;
    void OnChecked(const CheckReport& report) override;
    void OnVerifying(const VerifyStarted& verify) override;

    // Clears the progress line: before anything else is written.
    void ClearProgress() { progress_.Clear(); }
    const std::string& prefix() const { return prefix_; }
    // The checks of a plan name the plan too.
    void SetChecksPrefix(std::string prefix) { checksPrefix_ = std::move(prefix); }

protected:
    std::string prefix_;
    std::string checksPrefix_;
    ProgressLine progress_;
};

}  // namespace ostrabel::cli
