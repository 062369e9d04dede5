// Where a plan's text comes from: a regular file, or standard input for "-",
// and never more of it than a plan can sensibly hold.  A device (/dev/zero),
// a directory or a pipe given by name is refused before anything is read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace ostrabel::cli {

// 8 MiB: some 65 000 rows of set-client, one for every terminal of a /16.
inline constexpr std::size_t kMaxPlanBytes = std::size_t{8} << 20;

// The whole text, or nothing with a message for the user in `error`.
std::optional<std::string> ReadPlanText(const std::string& path, std::string& error);

// At most `limit` bytes of `stream` to its end; nothing when it holds more.
std::optional<std::string> ReadAtMost(std::FILE* stream, std::size_t limit);

}  // namespace ostrabel::cli
