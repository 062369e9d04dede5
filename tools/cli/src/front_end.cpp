#include "front_end.h"

#include <iostream>

#include "failure_reasons.h"
#include "frame_log.h"
#include "interruption.h"
#include "ops/value_checks.h"
#include "output_format.h"
#include "platform/tool_system.h"
#include "run_log.h"
#include "serve_state.h"

namespace ostrabel::cli {
namespace {

// The session's record of every frame, written to the run's log.
class LogRecorder final : public FrameRecorder {
public:
    explicit LogRecorder(FrameLog& log) : log_(log) {}
    void OnSent(std::span<const std::uint8_t> frame, const std::string& interfaceName) override {
        log_.Sent(frame, interfaceName);
    }
    void OnReceived(std::span<const std::uint8_t> frame, const std::string& address, std::uint16_t port) override {
        log_.Received(frame, address, port);
    }

private:
    FrameLog& log_;
};

std::string Count(std::size_t n) { return std::to_string(n); }

}  // namespace

void SessionCloser::operator()(LinkSession* session) const {
    InterruptsReach(nullptr);
    delete session;
}

int EndInterrupted(const std::string& prefix, const std::string& what) {
    std::cerr << prefix << InterruptText() << "; " << what << "\n";
    return InterruptedExitCode();
}

RunSession StartLink(const Invocation& invocation, int& exitCode) {
    // A name that this machine does not have is a bad argument, told before
    // the link starts, with the names that it does have.
    if (!invocation.interfaceName.empty() && !HasNetworkInterface(invocation.interfaceName)) {
        std::cerr << "ostrabel: " << UnknownInterfaceText(invocation.interfaceName, InterfaceNetworks())
                  << "; nothing was sent\n";
        exitCode = kExitUsage;
        return nullptr;
    }
    std::string error;
    if (!OpenRunLog(invocation.logPath, error)) {
        std::cerr << "ostrabel: " << error << "; nothing was sent\n";
        exitCode = kExitUsage;
        return nullptr;
    }
    if (InterruptSignal()) {
        exitCode = EndInterrupted("ostrabel: ", "nothing was sent");
        return nullptr;
    }
    RunSession link(LinkSession::Start(error, invocation.interfaceName).release());
    if (!link) {
        std::cerr << "ostrabel: " << error << "; nothing was sent\n";
        // The site page of this machine may be the program that has the
        // port: then its page is where to go.
        if (const std::string held = serve::LinkHeldByServe(); !held.empty()) {
            std::cerr << "ostrabel: " << held << "\n";
        }
        exitCode = kExitLinkFailed;
        return link;
    }
    if (FrameLog* log = RunLog(); log != nullptr) {
        static LogRecorder recorder(*log);
        link->SetRecorder(&recorder);
    }
    InterruptsReach(link.get());
    return link;
}

void TellNetworkFailure(const std::string& what, const std::string& why) {
    std::cerr << "ostrabel: the " << what << " could not be sent: " << why
              << " (no route to the LAN, or no network interface up?); nothing went out\n";
}

CommandSettings SettingsOf(const Invocation& invocation, std::int32_t waitMs) {
    CommandSettings settings;
    settings.force = invocation.force;
    settings.waitMs = waitMs;
    settings.anyReplyByte = invocation.anyReplyByte;
    settings.verify = invocation.verify && invocation.verifyWaitMs > 0;  // --verify-wait 0 looks for nothing
    settings.verifyWaitMs = invocation.verifyWaitMs;
    settings.searchWaitMs = invocation.searchWaitMs;
    settings.gapMs = invocation.roundGapMs;
    settings.onlyInterface = invocation.interfaceName;
    settings.probeWaitMs = invocation.probeWaitMs;
    return settings;
}

int ExitCodeOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::Done: return kExitOk;
        case Verdict::Refused: return kExitRefused;
        case Verdict::NoAnswer: return kExitNoAnswer;
        case Verdict::NotSeen: return kExitNotSeen;
        case Verdict::Ambiguous: return kExitAmbiguous;
        // An interrupted run ends with the code of its signal
        // (InterruptedExitCode); a verdict alone says that a result is
        // missing.
        case Verdict::Interrupted: return kExitNoAnswer;
    }
    return kExitRefused;
}

void PrintRows(const std::string& title, const std::vector<ResultRow>& rows, OutputFormat format, std::int32_t waitMs,
               const std::string& note) {
    std::cout << FormatResults(title, rows, format, waitMs, note);
    FlushOutput();
    LogResults(title, rows, waitMs);
}

PrintedEvents::PrintedEvents(const Invocation& invocation, std::string prefix)
    : prefix_(std::move(prefix)),
      checksPrefix_(prefix_),
      progress_(std::cerr, StandardErrorIsTerminal() && !invocation.quiet) {}

void PrintedEvents::OnProgress(const Progress& p) {
    std::string text;
    switch (p.stage) {
        case Progress::Stage::SearchRound:
            text = "searching: round " + std::to_string(p.round) + ", " + Count(p.count) + " terminal(s) found";
            break;
        case Progress::Stage::Search:
            text = (p.mac ? "searching for " + FormatMac(*p.mac) + ": " : std::string("searching: ")) + Count(p.count) +
                   " terminal(s) answered";
            break;
        case Progress::Stage::AwaitingAnswer:
            text = "waiting for the answer of " + (p.mac ? FormatMac(*p.mac) : std::string("-")) + " at " + p.ip +
                   (p.late ? ", late" : "");
            break;
        case Progress::Stage::AwaitingAnswers:
            text = std::string("waiting for answers") + (p.late ? ", late" : "") + ": " + Count(p.count) + " of " +
                   Count(p.expected) + " in, " + Count(p.expected - p.count) + " still expected";
            break;
        case Progress::Stage::LookingForMove:
            text = "looking for " + (p.mac ? FormatMac(*p.mac) : std::string("-")) + " at " + p.ip + ": round " +
                   std::to_string(p.round) +
                   (p.lastSeenAt.empty() ? std::string(", not heard yet") : ", last heard at " + p.lastSeenAt);
            break;
    }
    progress_.Show(text);
}

void PrintedEvents::OnWarning(const Warning& warning) {
    progress_.Clear();
    std::cerr << "ostrabel: warning: " << WarningText(warning) << "\n";
}

void PrintedEvents::OnChecked(const CheckReport& report) {
    progress_.Clear();
    if (report.probeSkipped) {
        std::cerr << checksPrefix_ << "warning: the check for hosts that are no terminal holding a new address "
                  << "was skipped: " << *report.probeSkipped << "\n";
    }
    for (const auto& warning : report.warnings) {
        std::cerr << checksPrefix_ << "warning: " << warning << "\n";
    }
    for (const auto& conflict : report.conflicts) {
        std::cerr << checksPrefix_ << conflict << (report.forced ? "; sent all the same (--force)" : kForceHint)
                  << "\n";
    }
    if (!report.mayGoOut()) {
        std::cerr << checksPrefix_ << "nothing was sent\n";
    }
}

void PrintedEvents::OnVerifying(const VerifyStarted& verify) {
    progress_.Clear();
    std::cerr << prefix_ << (verify.line > 0 ? "line " + std::to_string(verify.line) + ": " : std::string())
              << "accepted; searching for " << FormatMac(verify.mac) << " at " << verify.address << " for up to "
              << verify.waitMs << " ms (--no-verify skips this)" << std::endl;
}

}  // namespace ostrabel::cli
