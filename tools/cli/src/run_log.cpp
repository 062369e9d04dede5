#include "run_log.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "exit_codes.h"
#include "output_format.h"
#include "progress_line.h"
#include "platform/tool_system.h"

namespace ostrabel::cli {
namespace {

std::unique_ptr<FrameLog>& TheLog() {
    // Starts out null and lives until the program exits; handing out a reference lets OpenRunLog
    // replace the log in place.
    static std::unique_ptr<FrameLog> log;
    return log;
}

}  // namespace

bool OpenRunLog(const std::string& path, std::string& error) {
    std::string name = path;
    if (name.empty()) {
        const char* variable = std::getenv(kLogVariable);
        name = variable != nullptr ? variable : "";
    }
    if (name.empty()) {
        return true;
    }
    TheLog() = FrameLog::Open(name, InterfaceNetworks(), error);
    if (TheLog() == nullptr) {
        return false;
    }
    // Told at once, from whichever thread wrote: on a terminal over the
    // progress line that may stand there (which is drawn again below it).
    const bool overProgress = StandardErrorIsTerminal();
    TheLog()->OnFailure([overProgress](const std::string& failure) {
        const std::string clear =
            overProgress ? "\r" + std::string(ProgressLine::kMaxWidth, ' ') + "\r" : std::string();
        std::cerr << clear + "ostrabel: " + failure +
                         "; the run goes on without it and ends with exit code 7 unless worse happens\n"
                  << std::flush;
    });
    return true;
}

FrameLog* RunLog() { return TheLog().get(); }

int EndRunLog(int exitCode) {
    FrameLog* log = RunLog();
    if (log == nullptr) {
        return exitCode;
    }
    log->Close();
    return exitCode == kExitOk && log->Failure() ? kExitLogFailed : exitCode;
}

void LogResults(const std::string& title, const std::vector<ResultRow>& rows, std::int32_t waitMs) {
    FrameLog* log = RunLog();
    if (log == nullptr) {
        return;
    }
    for (const ResultRow& row : rows) {
        ResultEntry entry;
        entry.command = title;
        entry.result = ResultName(row.outcome);
        entry.ip = row.ip;
        entry.mac = row.mac ? FormatMac(*row.mac) : std::string();
        entry.status = row.status;
        entry.detail = OutcomeText(row, waitMs);
        log->Result(entry);
    }
}

void LogFound(const std::vector<FoundTerminal>& terminals) {
    FrameLog* log = RunLog();
    if (log == nullptr) {
        return;
    }
    for (const FoundTerminal& t : terminals) {
        ResultEntry entry;
        entry.command = "search";
        entry.result = "found";
        entry.ip = t.ip;
        entry.mac = FormatMac(t.mac);
        log->Result(entry);
    }
}

}  // namespace ostrabel::cli
