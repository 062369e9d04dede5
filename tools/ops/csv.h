// A small reader for comma-separated text as spreadsheets write it: fields
// may be quoted with double quotes (a doubled quote inside stands for one and
// a quoted field may hold commas and line breaks); CR LF and LF both end a
// record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrabel::ops {

struct CsvRecord {
    int line = 0;  // 1-based line on which the record starts
    // The first kMaxCsvFields fields; the others are only counted, so that a
    // line of a million commas costs no million strings.
    std::vector<std::string> fields;
    std::size_t fieldCount = 0;  // all of them
};

inline constexpr std::size_t kMaxCsvFields = 64;

struct CsvText {
    std::vector<CsvRecord> records;
    std::string error;  // empty when the whole text could be read
    int errorLine = 0;
};

// Unquoted fields are trimmed of blanks and tabs; quoted ones are kept as
// they stand.  Blank lines are skipped.
CsvText ReadCsv(std::string_view text);

}  // namespace ostrabel::ops
