// A small HTTP client for the server's tests, over Boost.Beast: one request
// per connection, plain or over TLS (whose certificate it takes as it comes
// and reports by its fingerprint, which the test compares with what the
// server printed), and raw connections for what no polite client sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrabel::test {

struct HttpReply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& name) const;  // the first, or ""
};

struct HttpCall {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
    std::string body;
};

class HttpClient {
public:
    // `tls`: speak TLS, accepting any certificate (see fingerprint()).
    HttpClient(std::string address, std::uint16_t port, bool tls = false);

    // Throws std::runtime_error when the connection fails or no answer
    // comes within 10 s.
    HttpReply Send(const HttpCall& call);
    HttpReply Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});
    HttpReply Post(const std::string& target, const std::string& body,
                   std::vector<std::pair<std::string, std::string>> headers = {});

    // The SHA-256 fingerprint ("AB:CD:...") of the certificate that the
    // server showed on the last TLS connection.
    const std::string& fingerprint() const { return fingerprint_; }
    std::string host() const { return address_ + ":" + std::to_string(port_); }

private:
    std::string address_;
    std::uint16_t port_;
    bool tls_;
    std::string fingerprint_;
};

// A plain TCP connection that sends and reads whatever the test says.
class RawConnection {
public:
    // `receiveBuffer`, when not 0, is the socket's receive buffer, set
    // before it connects: a small one keeps the kernel from taking in what
    // the test means to leave unread.
    RawConnection(const std::string& address, std::uint16_t port, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False when the server has closed the connection (or reset it).
    bool Write(const std::string& bytes);
    // What arrives until the server closes the connection or `timeout`
    // passes; `closed` tells which.
    std::string ReadUntilClosed(std::chrono::milliseconds timeout, bool* closed = nullptr);
    // What arrives until `text` is among it or `timeout` passes.
    std::string ReadUntil(const std::string& text, std::chrono::milliseconds timeout);

private:
    // Until `wanted` is among what arrived (empty: until the close).
    std::string Read(const std::string& wanted, std::chrono::milliseconds timeout, bool* closed);

    int fd_ = -1;
};

}  // namespace ostrabel::test
