#include "report.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace ostrabel::bench {

void Report::Heading(const std::string& text, int level) {
    text_ += std::string(static_cast<std::size_t>(level), '#') + " " + text + "\n\n";
}

void Report::Paragraph(const std::string& text) { text_ += text + "\n\n"; }

void Report::Bullet(const std::string& text) { text_ += "- " + text + "\n"; }

void Report::Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    auto line = [this](const std::vector<std::string>& cells) {
        text_ += "|";
        for (const auto& cell : cells) {
            text_ += " " + cell + " |";
        }
        text_ += "\n";
    };
    if (!text_.empty() && text_.back() == '\n' && text_.size() > 1 && text_[text_.size() - 2] != '\n') {
        text_ += "\n";  // a table needs a blank line before it after bullets
    }
    line(header);
    text_ += "|";
    for (std::size_t i = 0; i < header.size(); ++i) {
        text_ += "---|";
    }
    text_ += "\n";
    for (const auto& row : rows) {
        line(row);
    }
    text_ += "\n";
}

void Report::Verdict(const std::string& target, bool met, const std::string& detail) {
    text_ += "**Target:** " + target + " — " + (met ? "**met**" : "**NOT met**") +
             (detail.empty() ? "" : " (" + detail + ")") + "\n\n";
}

void Report::Save(const std::string& path) const {
    std::cout << text_ << std::flush;
    if (path.empty()) {
        return;
    }
    std::ofstream out(path, std::ios::trunc);
    out << text_;
    if (!out) {
        throw std::runtime_error("cannot write the report to " + path);
    }
}

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string Ratio(double numerator, double denominator) {
    if (denominator <= 0) {
        return "–";
    }
    return Fixed(numerator / denominator, 2) + "×";
}

std::string Micros(double seconds) {
    const double us = seconds * 1e6;
    return Fixed(us, us < 100 ? 1 : 0) + " µs";
}

std::string Millis(double seconds) {
    const double ms = seconds * 1e3;
    return Fixed(ms, ms < 10 ? 2 : (ms < 100 ? 1 : 0)) + " ms";
}

}  // namespace ostrabel::bench
