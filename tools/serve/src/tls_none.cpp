// A build without TLS (Windows): the page is served on the loopback alone.
#include "tls.h"

namespace ostrabel::serve {
namespace {

constexpr const char* kNoTls = "this build of ostrabel has no TLS";

}  // namespace

bool TlsAvailable() { return false; }

std::optional<TlsIdentity> LoadTlsIdentity(const std::string&, const std::string&, std::string& error) {
    error = kNoTls;
    return std::nullopt;
}

std::optional<TlsIdentity> SelfSignedIdentity(const std::string&, const std::string&, const std::vector<std::string>&,
                                              std::string& error) {
    error = kNoTls;
    return std::nullopt;
}

std::unique_ptr<TlsAcceptor> MakeTlsAcceptor(const TlsIdentity&, std::string& error) {
    error = kNoTls;
    return nullptr;
}

}  // namespace ostrabel::serve
