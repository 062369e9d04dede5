// TLS through OpenSSL and Boost.Asio's SSL streams.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "http_session.h"
#include "platform/serve_system.h"
#include "tls.h"

namespace ostrabel::serve {
namespace {

namespace ssl = net::ssl;

constexpr std::size_t kMaxPemBytes = 64u << 10;
constexpr std::chrono::seconds kShutdownFor{2};
// Long enough for a site's life; a new one follows whenever the address
// changes.
constexpr long kValidDays = 3650;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;
using Certificate = std::unique_ptr<X509, X509Deleter>;
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

Certificate ReadCertificate(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key ReadKey(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) {
            text += ':';
        }
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string Pem(const std::function<int(BIO*)>& write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

bool AddExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (extension == nullptr) {
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A new EC P-256 key and a certificate for `host` and `names`, signed by
// itself with SHA-256.
std::optional<TlsIdentity> MakeIdentity(const std::string& host, const std::vector<std::string>& names,
                                        std::string& error) {
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate) {
        error = "OpenSSL made no key";
        return std::nullopt;
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        error = "OpenSSL's random generator gave nothing";
        return std::nullopt;
    }
    serial[0] &= 0x7F;  // a positive number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    std::string san = "IP:" + host;
    for (const std::string& name : names) {
        san +=
            (IsHostName(name) && name.find_first_not_of("0123456789.") != std::string::npos ? ",DNS:" : ",IP:") + name;
    }
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    const std::string commonName = "ostrabel serve " + host;
    const bool ok =
        serialSet && X509_set_version(certificate.get(), 2) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr &&
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), static_cast<int>(kValidDays), 0, nullptr) != nullptr &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), subject) == 1 && X509_set_pubkey(certificate.get(), key.get()) == 1 &&
        AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
        AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
        AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
        AddExtension(certificate.get(), NID_subject_alt_name, san) &&
        AddExtension(certificate.get(), NID_subject_key_identifier, "hash") &&
        X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
    if (!ok) {
        error = "OpenSSL could not make the certificate for " + host;
        return std::nullopt;
    }
    TlsIdentity identity;
    identity.certificatePem = Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    identity.keyPem =
        Pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    identity.fingerprint = Fingerprint(certificate.get());
    identity.made = true;
    return identity;
}

// One connection over TLS: the handshake within the idle limit, then HTTP
// as on the loopback, and a TLS close at its end.
class TlsSession final : public HttpSession<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(tcp::socket socket, ssl::context& context, ServerCore& core, std::string client, bool refusing)
        : HttpSession(core, std::move(client), refusing), stream_(std::move(socket), context), server_(core) {}

    void Run() {
        Track();
        beast::get_lowest_layer(stream_).expires_after(server_.limits.idle);
        stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                                [self = shared_from_this()](beast::error_code ec, std::size_t used) {
                                    if (ec) {
                                        // Not TLS, or a certificate the client
                                        // refused: nobody to answer.
                                        return self->Close();
                                    }
                                    self->buffer_.consume(used);
                                    self->Begin();
                                });
    }

    ssl::stream<beast::tcp_stream>& stream() { return stream_; }

    void Finish() {
        beast::get_lowest_layer(stream_).expires_after(kShutdownFor);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->Close(); });
    }

private:
    ssl::stream<beast::tcp_stream> stream_;
    ServerCore& server_;
};

class OpenSslAcceptor final : public TlsAcceptor {
public:
    OpenSslAcceptor() : context_(ssl::context::tls_server) {}

    bool Prepare(const TlsIdentity& identity, std::string& error) {
        boost::system::error_code ec;
        context_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                 ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                             ec);
        if (!ec) {
            context_.use_certificate_chain(net::buffer(identity.certificatePem), ec);
        }
        if (!ec) {
            context_.use_private_key(net::buffer(identity.keyPem), ssl::context::pem, ec);
        }
        if (ec) {
            error = "the certificate and key are not usable together: " + ec.message();
            return false;
        }
        return true;
    }

    void Launch(tcp::socket socket, ServerCore& core, std::string client, bool refusing) override {
        std::make_shared<TlsSession>(std::move(socket), context_, core, std::move(client), refusing)->Run();
    }

private:
    ssl::context context_;
};

std::string Join(const std::string& folder, const char* name) { return folder + PathSeparator() + name; }

}  // namespace

bool TlsAvailable() { return true; }

std::optional<TlsIdentity> LoadTlsIdentity(const std::string& certificatePath, const std::string& keyPath,
                                           std::string& error) {
    std::string why;
    // The certificate is public; the key must be its owner's alone.
    auto keyPem = ReadPrivateFile(keyPath, kMaxPemBytes, why);
    if (!keyPem) {
        error = "--tls-key " + keyPath + ": " + why;
        return std::nullopt;
    }
    std::FILE* file = std::fopen(certificatePath.c_str(), "rb");
    if (file == nullptr) {
        error = "--tls-cert " + certificatePath + ": cannot open it";
        return std::nullopt;
    }
    std::string certificatePem(kMaxPemBytes, '\0');
    certificatePem.resize(std::fread(certificatePem.data(), 1, certificatePem.size(), file));
    std::fclose(file);
    const Certificate certificate = ReadCertificate(certificatePem);
    if (!certificate) {
        error = "--tls-cert " + certificatePath + ": no PEM certificate in it";
        return std::nullopt;
    }
    if (!ReadKey(*keyPem)) {
        error = "--tls-key " + keyPath + ": no PEM private key in it (a key with a passphrase is not read)";
        return std::nullopt;
    }
    return TlsIdentity{certificatePem, *keyPem, Fingerprint(certificate.get()), false};
}

std::optional<TlsIdentity> SelfSignedIdentity(const std::string& folder, const std::string& host,
                                              const std::vector<std::string>& names, std::string& error) {
    const std::string certificatePath = Join(folder, "tls-certificate.pem");
    const std::string keyPath = Join(folder, "tls-key.pem");
    std::string why;
    const auto keptCertificate = ReadPrivateFile(certificatePath, kMaxPemBytes, why);
    const auto keptKey = ReadPrivateFile(keyPath, kMaxPemBytes, why);
    if (keptCertificate && keptKey) {
        const Certificate certificate = ReadCertificate(*keptCertificate);
        if (certificate && ReadKey(*keptKey) && X509_check_ip_asc(certificate.get(), host.c_str(), 0) == 1 &&
            X509_check_private_key(certificate.get(), ReadKey(*keptKey).get()) == 1) {
            return TlsIdentity{*keptCertificate, *keptKey, Fingerprint(certificate.get()), false};
        }
    }
    if (!MakePrivateFolder(folder, error)) {
        return std::nullopt;
    }
    auto identity = MakeIdentity(host, names, error);
    if (!identity) {
        return std::nullopt;
    }
    if (!WritePrivateFile(keyPath, identity->keyPem, error) ||
        !WritePrivateFile(certificatePath, identity->certificatePem, error)) {
        return std::nullopt;
    }
    return identity;
}

std::unique_ptr<TlsAcceptor> MakeTlsAcceptor(const TlsIdentity& identity, std::string& error) {
    auto acceptor = std::make_unique<OpenSslAcceptor>();
    if (!acceptor->Prepare(identity, error)) {
        return nullptr;
    }
    return acceptor;
}

}  // namespace ostrabel::serve
