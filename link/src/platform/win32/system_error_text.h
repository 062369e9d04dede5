// The system's words for a Windows error code, for messages to the user, so
// that the link's socket errors and the tool's file errors read alike.  All in
// this header, so that a front end's own Windows code uses it without the
// link's platform library.
#pragma once

#include <windows.h>

#include <string>

namespace ostrabel::platform {

// The system's text without the full stop and line break that end it; when
// the system has none, `unknown` and the code ("Windows Sockets error 10050").
inline std::string SystemErrorText(DWORD error, const char* unknown) {
    char text[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                          text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? std::string(unknown) + " " + std::to_string(error) : message;
}

}  // namespace ostrabel::platform
