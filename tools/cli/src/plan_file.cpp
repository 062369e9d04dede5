#include "plan_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core_terms.h"
#include "ops/echo_text.h"
#include "platform/file_open.h"

namespace ostrabel::cli {
namespace {

// The shift turns bytes into MiB: 8 << 20 shifted back by 20 gives 8.
std::string TooLarge() {
    return "is larger than " + std::to_string(kMaxPlanBytes >> 20) + " MiB, the most that a plan may hold";
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// A read of 0 bytes means the end or a failure alike, so the caller must ask ferror before it
// trusts the text.
std::optional<std::string> ReadAtMost(std::FILE* stream, std::size_t limit) {
    std::string text;
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        if (got == 0) {
            break;
        }
        // Checked before appending, so the text never outgrows the limit; exactly limit bytes are
        // still accepted.
        if (text.size() + got > limit) {
            return std::nullopt;
        }
        text.append(buffer, got);
    }
    return text;
}

std::optional<std::string> ReadPlanText(const std::string& path, std::string& error) {
    if (path == "-") {
        auto text = ReadAtMost(stdin, kMaxPlanBytes);
        // The empty optional falls through to the return below, carrying the message with it.
        if (!text) {
            error = "the plan on standard input " + TooLarge();
        } else if (std::ferror(stdin)) {
            error = "cannot read the plan from standard input";
            return std::nullopt;
        }
        return text;
    }
    const std::string shown = "the plan " + Quoted(path);
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) {
        error = "cannot read " + shown + ": " + ec.message();
        return std::nullopt;
    }
    if (std::filesystem::is_directory(status)) {
        error = shown + " is a directory, not a file";
        return std::nullopt;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = shown + " is not a regular file (to read a plan from a pipe, give - and send it to standard input)";
        return std::nullopt;
    }
    // Refuses a large file without reading it. A failure to get the size is passed over, since the
    // read below has the same limit.
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxPlanBytes) {
        error = shown + " " + TooLarge();
        return std::nullopt;
    }
    std::string why;
    // The deleter closes the file on every return from here on, and unique_ptr does not call it
    // for null.
    const std::unique_ptr<std::FILE, CloseFile> file(OpenWithoutWaiting(path, why));
    if (!file) {
        error = "cannot read " + shown + ": " + why;
        return std::nullopt;
    }
    // The file may have grown since it was looked at.
    auto text = ReadAtMost(file.get(), kMaxPlanBytes);
    if (!text) {
        error = shown + " " + TooLarge();
    } else if (std::ferror(file.get())) {
        error = "cannot read " + shown + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return text;
}

}  // namespace ostrabel::cli
