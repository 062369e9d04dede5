// The log of one run of the tool (frame_log.h): opened from --log or, when
// that is not given, from the environment variable OSTRABEL_LOG, and shared
// by everything that sends, hears or reports in this run.
#pragma once

#include <string>
#include <vector>

#include "core_terms.h"
#include "ops/answers.h"
#include "ops/discovery.h"
#include "frame_log.h"

namespace ostrabel::cli {

// Opens the log that `path` names, or OSTRABEL_LOG when `path` is empty; no
// log when both are empty.  False with a message in `error` when the file
// cannot be opened.
bool OpenRunLog(const std::string& path, std::string& error);

// The run's log, or null.
FrameLog* RunLog();

// Closes the run's log at the end of a run that would exit with `exitCode`:
// kExitLogFailed instead of success when the log could not be written (told
// on standard error at the first failure), else `exitCode`, since a worse
// outcome says more.
int EndRunLog(int exitCode);

// One result line per row of a command's result, under its title.
void LogResults(const std::string& title, const std::vector<ResultRow>& rows, std::int32_t waitMs);

// One result line per terminal that a search found.
void LogFound(const std::vector<FoundTerminal>& terminals);

}  // namespace ostrabel::cli
