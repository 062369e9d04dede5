#include "secrets.h"

#include <cstdint>

#include "platform/serve_system.h"

namespace ostrabel::serve {
namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kMinTokenLength = 32;
constexpr std::size_t kMaxTokenFileBytes = 4096;

bool IsTokenCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

}  // namespace

std::optional<std::string> NewSecret() {
    const auto bytes = SystemRandomBytes(kSecretBytes);
    if (!bytes) {
        return std::nullopt;
    }
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    std::uint32_t bits = 0;
    int held = 0;
    for (const std::uint8_t byte : *bytes) {
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            text += kAlphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) {
        text += kAlphabet[(bits << (6 - held)) & 0x3F];
    }
    return text;
}

bool SecretsEqual(std::string_view given, std::string_view secret) {
    // The length of a secret is no secret; its bytes are.  Every byte is
    // looked at, and the differences are gathered without a branch.
    if (given.size() != secret.size() || secret.empty()) {
        return false;
    }
    unsigned difference = 0;
    for (std::size_t i = 0; i < secret.size(); ++i) {
        difference |=
            static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(secret[i]));
    }
    return difference == 0;
}

std::optional<std::string> ReadTokenFile(const std::string& path, std::string& error) {
    std::string why;
    auto text = ReadPrivateFile(path, kMaxTokenFileBytes, why);
    if (!text) {
        error = "the token file " + path + " is not used: " + why;
        return std::nullopt;
    }
    while (!text->empty() &&
           (text->back() == '\n' || text->back() == '\r' || text->back() == ' ' || text->back() == '\t')) {
        text->pop_back();
    }
    for (const char c : *text) {
        if (!IsTokenCharacter(c)) {
            error = "the token file " + path +
                    " must hold one line of letters, digits and - _ . ~ alone (for example the output of "
                    "`openssl rand -hex 32`)";
            return std::nullopt;
        }
    }
    if (text->size() < kMinTokenLength) {
        error = "the token in " + path + " is shorter than " + std::to_string(kMinTokenLength) +
                " characters, too easy to guess (for example `openssl rand -hex 32` makes one)";
        return std::nullopt;
    }
    return text;
}

}  // namespace ostrabel::serve
