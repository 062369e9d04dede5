#include "http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "virtual_lan.h"

namespace ostrabel::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr std::chrono::seconds kReplyWithin{10};

std::string Lower(std::string text) {
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

template <class Stream>
HttpReply Exchange(Stream& stream, const HttpCall& call, const std::string& host) {
    http::request<http::string_body> request{http::string_to_verb(call.method), call.target, 11};
    bool hostGiven = false;
    for (const auto& [name, value] : call.headers) {
        hostGiven = hostGiven || Lower(name) == "host";
        request.insert(name, value);
    }
    if (!hostGiven) {
        request.set(http::field::host, host);
    }
    request.body() = call.body;
    if (!call.body.empty() || call.method == "POST") {
        request.prepare_payload();
    }
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    http::read(stream, buffer, parser);
    const auto& response = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        reply.headers.emplace(Lower(std::string(field.name_string())), std::string(field.value()));
    }
    reply.body = response.body();
    return reply;
}

}  // namespace

std::string HttpReply::Header(const std::string& name) const {
    const auto it = headers.find(Lower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpClient::HttpClient(std::string address, std::uint16_t port, bool tls)
    : address_(std::move(address)), port_(port), tls_(tls) {}

HttpReply HttpClient::Send(const HttpCall& call) {
    RequireTestNamespace();
    net::io_context io;
    const tcp::endpoint endpoint(net::ip::make_address_v4(address_), port_);
    if (!tls_) {
        beast::tcp_stream stream(io);
        stream.expires_after(kReplyWithin);
        stream.connect(endpoint);
        return Exchange(stream, call, host());
    }
    ssl::context context(ssl::context::tls_client);
    context.set_verify_mode(ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(io, context);
    beast::get_lowest_layer(stream).expires_after(kReplyWithin);
    beast::get_lowest_layer(stream).connect(endpoint);
    stream.handshake(ssl::stream_base::client);
    X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
    fingerprint_.clear();
    if (certificate != nullptr) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        X509_digest(certificate, EVP_sha256(), digest, &length);
        static constexpr char kHex[] = "0123456789ABCDEF";
        for (unsigned int i = 0; i < length; ++i) {
            fingerprint_ += (i == 0 ? "" : ":");
            fingerprint_ += kHex[digest[i] >> 4];
            fingerprint_ += kHex[digest[i] & 0x0F];
        }
        X509_free(certificate);
    }
    return Exchange(stream, call, host());
}

HttpReply HttpClient::Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
    return Send(HttpCall{"GET", target, std::move(headers), {}});
}

HttpReply HttpClient::Post(const std::string& target, const std::string& body,
                           std::vector<std::pair<std::string, std::string>> headers) {
    return Send(HttpCall{"POST", target, std::move(headers), body});
}

RawConnection::RawConnection(const std::string& address, std::uint16_t port, int receiveBuffer) {
    RequireTestNamespace();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && receiveBuffer > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port));
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawConnection::Write(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t put = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(put);
    }
    return true;
}

std::string RawConnection::ReadUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
    return Read({}, timeout, closed);
}

std::string RawConnection::ReadUntil(const std::string& wanted, std::chrono::milliseconds timeout) {
    return Read(wanted, timeout, nullptr);
}

std::string RawConnection::Read(const std::string& wanted, std::chrono::milliseconds timeout, bool* closed) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string text;
    if (closed != nullptr) {
        *closed = false;
    }
    while (wanted.empty() || text.find(wanted) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            if (closed != nullptr) {
                *closed = true;
            }
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

}  // namespace ostrabel::test
