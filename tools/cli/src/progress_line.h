// What the tool is waiting for, shown to a person who watches it: one line on
// standard error, rewritten in place as the wait goes on and cleared before
// anything else is written there or the result is printed.  Shown only where
// standard error is a terminal and --quiet is not given, so that pipes, files
// and scripts see none of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace ostrabel::cli {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    // A terminal shows no more than this often what changes faster.
    static constexpr std::chrono::milliseconds kEvery{100};
    // Longer texts are cut, since a line that wraps cannot be rewritten.
    static constexpr std::size_t kMaxWidth = 79;

    // `shown` false: every call does nothing.
    ProgressLine(std::ostream& out, bool shown) : out_(out), shown_(shown) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Puts `text` in place of the line shown, unless the last change was
    // less than kEvery ago and the text is not new in kind (`now` first).
    void Show(const std::string& text, bool now = false);
    // Removes the line, leaving the cursor at the start of an empty line.
    void Clear();

private:
    std::ostream& out_;
    bool shown_;
    std::size_t width_ = 0;  // of the line on the screen; 0: none
    Clock::time_point last_{};
};

}  // namespace ostrabel::cli
