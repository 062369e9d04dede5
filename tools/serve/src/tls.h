// TLS for the page off the loopback: the server's certificate and key
// (given, or made once and kept in the state folder), their fingerprint,
// and the sessions over TLS.  A build without TLS (Windows) has the same
// functions, each saying that it has none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace ostrabel::serve {

struct ServerCore;

// Whether this build speaks TLS.
bool TlsAvailable();

struct TlsIdentity {
    std::string certificatePem;
    std::string keyPem;
    std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:...", as openssl x509 -fingerprint shows it
    bool made = false;        // made at this start
};

// The certificate and key of --tls-cert and --tls-key; the key file must be
// private to its owner.
std::optional<TlsIdentity> LoadTlsIdentity(const std::string& certificatePath, const std::string& keyPath,
                                           std::string& error);

// The self-signed certificate of this machine for `host` (an IPv4 address,
// its name in the certificate) and `names` (DNS names beside it), kept in
// `folder` (tls-certificate.pem and tls-key.pem, 0600).  Made at the first
// start, and again when the one kept does not name `host`.
std::optional<TlsIdentity> SelfSignedIdentity(const std::string& folder, const std::string& host,
                                              const std::vector<std::string>& names, std::string& error);

// Hands accepted connections to TLS sessions.
class TlsAcceptor {
public:
    virtual ~TlsAcceptor() = default;
    virtual void Launch(boost::asio::ip::tcp::socket socket, ServerCore& core, std::string client, bool refusing) = 0;
};
std::unique_ptr<TlsAcceptor> MakeTlsAcceptor(const TlsIdentity& identity, std::string& error);

}  // namespace ostrabel::serve
