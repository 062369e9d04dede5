// The server's secrets: the login token, the sessions' cookies and their
// CSRF values, all drawn from the system's generator, and their comparison
// in a time that does not depend on where two texts first differ.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrabel::serve {

// 32 random bytes as 43 characters of base64url (no padding): fits an
// address, a cookie and a header as it stands.  Nullopt when the system's
// generator gave nothing.
std::optional<std::string> NewSecret();

// Whether `given` equals `secret`, looking at every byte of both whatever
// they hold, so that the time taken tells nothing of the secret but its
// length.
bool SecretsEqual(std::string_view given, std::string_view secret);

// The token kept in `path` (--token-file): the file must be private to its
// owner (see ReadPrivateFile), and its one line (trailing white space is
// dropped) at least 32 characters of letters, digits and - _ . ~, which an
// address carries unchanged.  Nullopt with the reason in `error`.
std::optional<std::string> ReadTokenFile(const std::string& path, std::string& error);

}  // namespace ostrabel::serve
