// A Markdown fragment that a benchmark writes for bench/RESULTS.md: headings,
// paragraphs and tables, with numbers formatted alike everywhere.
#pragma once

#include <string>
#include <vector>

namespace ostrabel::bench {

class Report {
public:
    void Heading(const std::string& text, int level = 2);
    void Paragraph(const std::string& text);
    void Bullet(const std::string& text);
    void Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows);
    // One line "**Target**: ... — met" or "— NOT met".
    void Verdict(const std::string& target, bool met, const std::string& detail);

    const std::string& Text() const { return text_; }
    // Writes the fragment to `path` (and to standard output); throws
    // std::runtime_error when the file cannot be written.
    void Save(const std::string& path) const;

private:
    std::string text_;
};

// Fixed-point numbers: Fixed(1.23456, 2) is "1.23".
std::string Fixed(double value, int decimals);
// A ratio as "1.23×".
std::string Ratio(double numerator, double denominator);
// Microseconds and milliseconds from seconds, with a fitting precision.
std::string Micros(double seconds);
std::string Millis(double seconds);

}  // namespace ostrabel::bench
