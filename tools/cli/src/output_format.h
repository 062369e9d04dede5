// The three ways the search prints what it found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery.h"

namespace ostrabel::cli {

enum class OutputFormat { Table, Json, Csv };

std::optional<OutputFormat> ParseOutputFormat(std::string_view text);

// table: aligned columns under a header, for people; an empty list prints
//        nothing (the tool says so on the error stream);
// json:  an array of objects {"ip", "mac", "answers"}, "[]" when empty;
// csv:   the header line ip,mac,answers and one line per terminal.
std::string FormatTerminals(const std::vector<FoundTerminal>& terminals, OutputFormat format);

}  // namespace ostrabel::cli
