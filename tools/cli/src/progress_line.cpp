#include "progress_line.h"

namespace ostrabel::cli {

void ProgressLine::Show(const std::string& text, bool now) {
    if (!shown_) {
        return;
    }
    const auto at = Clock::now();
    if (!now && width_ > 0 && at - last_ < kEvery) {
        return;
    }
    last_ = at;
    const std::string line = text.substr(0, kMaxWidth);
    // A carriage return and spaces over what is left of the longer line
    // before: no terminal control sequence, which not every console takes.
    out_ << '\r' << line;
    if (line.size() < width_) {
        out_ << std::string(width_ - line.size(), ' ') << '\r' << line;
    }
    out_ << std::flush;
    width_ = line.size();
}

void ProgressLine::Clear() {
    if (!shown_ || width_ == 0) {
        return;
    }
    out_ << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    width_ = 0;
}

}  // namespace ostrabel::cli
