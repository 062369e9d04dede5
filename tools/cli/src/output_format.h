// The three ways the tool prints what it found and what came back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core_terms.h"
#include "ops/answers.h"
#include "inventory_recorder.h"
#include "ops/discovery.h"

namespace ostrabel::cli {

enum class OutputFormat { Table, Json, Csv };

std::optional<OutputFormat> ParseOutputFormat(std::string_view text);

// A search's terminals, one per (IP, MAC) pair; a MAC found at more than one
// address is flagged on each of its lines.  `rounds` is how many search
// requests the search sent.  The fields that came first stay first, so that
// scripts written for them go on working.
// table: aligned columns IP, MAC, ANSWERS, INTERFACE ("-" for none) under a
//        header, "shared MAC" after a flagged line, then one line "N
//        terminals found in R rounds"; an empty list prints nothing (the tool
//        says so on the error stream);
// json:  an array of objects {"ip", "mac", "answers", "shared_mac",
//        "interface" (null for none), "rounds"}, "[]" when empty;
// csv:   the header line ip,mac,answers,shared_mac,interface,rounds and one
//        line per terminal, the interface empty for none.
// Each terminal's standing in the inventory follows, when the search was
// recorded (`standing`): the table gains the columns STATE (new, known,
// moved) and PREVIOUS (where a moved one answered from before, "-" for the
// others) before the shared MAC's flag, and after its count the line "N
// known terminal(s) did not answer: see ostrabel inventory" when any did
// not; JSON gains "state" and "previous_ip", CSV the columns state and
// previous_ip, both always (null or empty when nothing was recorded).
std::string FormatTerminals(const std::vector<FoundTerminal>& terminals, OutputFormat format, int rounds = 1,
                            const inventory::SearchStanding& standing = {});

// "1 known terminal did not answer: see ostrabel inventory".
std::string MissingLine(std::size_t missing);

// A command's result rows (answers.h), under `title` ("set-mode server"):
// table: the title, aligned columns IP, MAC, RESULT, the strays among them;
// json:  {"command": title, "results": [{"ip", "port", "mac", "shared_mac",
//        "result", "status"}, ...]}, "result" being accepted, refused,
//        no answer, not found, several addresses or stray;
// csv:   command,ip,port,mac,shared_mac,result,status and one line per row.
// `note`, when not empty, follows the rows in the table and is the field
// "note" of the JSON object: what the result cannot tell.  A terminal's
// "port" in JSON is 5002, where the command went; a stray's is its sender's.
// After a set-client that the tool looked for, "result" is moved or
// "accepted, not seen", with "new_address" and "last_seen_at".
std::string FormatResults(const std::string& title, const std::vector<ResultRow>& rows, OutputFormat format,
                          std::int32_t waitMs, const std::string& note = {});

// The word of "result" in JSON and CSV: "accepted", "moved", ...
std::string ResultName(Outcome outcome);

// A text as a JSON string, in quotes.
std::string JsonString(std::string_view text);

// A text as a CSV field: in quotes when it holds a comma, a quote or a line
// break.
std::string CsvField(std::string_view text);

}  // namespace ostrabel::cli
