// Every text that the program shows the operator, in UTF-8, in one place so
// that both windows say the same.  The texts of the refusals, the results and
// the captions are the program's own and never change; the texts about a link
// that cannot work say what failed and what to do.
#pragma once

#include <cstddef>
#include <string>

namespace ostrabel::config {

// Captions of the message boxes.
inline constexpr const char* kCaptionWarning = "警告";
inline constexpr const char* kCaptionInformation = "提示";

// The selection check.
inline constexpr const char* kTextSelectOne = "请选择一台设备";
inline constexpr const char* kTextOnlyOne = "一次只能操作一台设备";

// The result of a set command.
inline constexpr const char* kTextSetSucceeded = "设置成功";
inline constexpr const char* kTextSetFailed = "设置失败";

// A second set command while the first still waits for its reply.
inline constexpr const char* kTextStillWaiting = "上一条设置命令仍在等待终端的应答，请等它结束后再试。";

// The library `fileName` could not be loaded; `why` has one line per place tried.
std::string TextCannotLoad(const std::string& fileName, const std::string& why);
// The library at `path` lacks the export `missing`.
std::string TextMissingExport(const std::string& path, const std::string& missing);
// OpenDevice failed.
std::string TextCannotOpen();
// StartServerListen failed: most likely another program holds `port`.
std::string TextPortTaken(int port);
// The window's event loop does not carry the link's replies.
std::string TextRepliesCannotArrive();

// A search found more terminals than the list holds (`limit` lines): the
// rest were counted, not listed.
std::string TextTooManyAnswers(std::size_t limit);

// Several problems are told in one box, each in a paragraph of its own.
inline constexpr const char* kProblemSeparator = "\n\n";

}  // namespace ostrabel::config
