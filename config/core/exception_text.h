// The texts of the application's standard exception box.
#pragma once

#include <string>

namespace ostrabel::config {

// The application's title: the program's file name (any folder dropped) up
// to its first dot, with every letter after the first in lower case.
// "pOstrabel" gives "postrabel".
std::string ApplicationTitle(const std::string& programPath);

// The message as the box shows it: a full stop is added when the last
// character's code lies above that of the full stop, so a message ending in
// a letter or a digit gets one and one ending in a full stop does not.
std::string ExceptionBoxText(const std::string& message);

}  // namespace ostrabel::config
