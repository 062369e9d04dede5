#include "ops/csv.h"

namespace ostrabel::ops {
namespace {

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

CsvText ReadCsv(std::string_view text) {
    CsvText result;
    std::size_t i = 0;
    int line = 1;
    const std::size_t n = text.size();
    while (i < n) {
        CsvRecord record;
        record.line = line;
        bool endOfRecord = false;
        while (!endOfRecord) {
            std::string field;
            // Blanks before an opening quote do not count.
            std::size_t j = i;
            while (j < n && (text[j] == ' ' || text[j] == '\t')) {
                ++j;
            }
            if (j < n && text[j] == '"') {
                const int quoteLine = line;
                i = j + 1;
                bool closed = false;
                while (i < n) {
                    if (text[i] == '"') {
                        if (i + 1 < n && text[i + 1] == '"') {
                            field.push_back('"');
                            i += 2;
                            continue;
                        }
                        closed = true;
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') {
                        ++line;
                    }
                    field.push_back(text[i++]);
                }
                if (!closed) {
                    result.error = "a quoted field is not closed";
                    result.errorLine = quoteLine;
                    return result;
                }
                while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) {
                    ++i;
                }
                if (i < n && text[i] != ',' && text[i] != '\n') {
                    result.error = "text after the closing quote of a field";
                    result.errorLine = line;
                    return result;
                }
            } else {
                const std::size_t start = i;
                while (i < n && text[i] != ',' && text[i] != '\n') {
                    ++i;
                }
                std::string_view raw = text.substr(start, i - start);
                if (!raw.empty() && raw.back() == '\r') {
                    raw.remove_suffix(1);
                }
                field = Trim(raw);
            }
            if (record.fields.size() < kMaxCsvFields) {
                record.fields.push_back(std::move(field));
            }
            ++record.fieldCount;
            if (i >= n) {
                endOfRecord = true;
            } else if (text[i] == ',') {
                ++i;
            } else {  // '\n'
                ++i;
                ++line;
                endOfRecord = true;
            }
        }
        const bool blank = record.fieldCount == 1 && record.fields[0].empty();
        if (!blank) {
            result.records.push_back(std::move(record));
        }
    }
    return result;
}

}  // namespace ostrabel::ops
