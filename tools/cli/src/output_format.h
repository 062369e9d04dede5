// The three ways the tool prints what it found and what came back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"
#include "discovery.h"

namespace ostrabel::cli {

enum class OutputFormat { Table, Json, Csv };

std::optional<OutputFormat> ParseOutputFormat(std::string_view text);

// A search's terminals, one per (IP, MAC) pair; a MAC found at more than one
// address is flagged on each of its lines.
// table: aligned columns under a header, "shared MAC" after a flagged line;
//        an empty list prints nothing (the tool says so on the error stream);
// json:  an array of objects {"ip", "mac", "answers", "shared_mac"}, "[]"
//        when empty;
// csv:   the header line ip,mac,answers,shared_mac and one line per terminal.
std::string FormatTerminals(const std::vector<FoundTerminal>& terminals, OutputFormat format);

// A command's result rows (answers.h), under `title` ("set-mode server"):
// table: the title, aligned columns IP, MAC, RESULT, the strays among them;
// json:  {"command": title, "results": [{"ip", "port", "mac", "shared_mac",
//        "result", "status"}, ...]}, "result" being accepted, refused,
//        no answer, not found, several addresses or stray;
// csv:   command,ip,port,mac,shared_mac,result,status and one line per row.
std::string FormatResults(const std::string& title, const std::vector<ResultRow>& rows,
                          OutputFormat format, std::int32_t waitMs);

}  // namespace ostrabel::cli
