#include "exception_text.h"

#include <cctype>

namespace ostrabel::config {

std::string ApplicationTitle(const std::string& programPath) {
    std::string name = programPath;
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    const auto dot = name.find('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    for (std::size_t i = 1; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            name[i] = static_cast<char>(std::tolower(c));
        }
    }
    return name;
}

std::string ExceptionBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

}  // namespace ostrabel::config
