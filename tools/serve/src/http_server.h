// The site page's HTTP server: one I/O thread that listens on one address,
// accepts at most the limit of connections, and serves the page, the API
// and the event streams through the doors of ServerCore; plain HTTP on the
// loopback, TLS anywhere else.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "listen_address.h"
#include "server_core.h"
#include "tls.h"

namespace ostrabel::serve {

struct ServerSettings {
    ListenAddress listen;
    std::string token;
    std::vector<std::string> allowHosts;
    std::optional<TlsIdentity> tls;  // none: plain HTTP, which only the loopback gets
    std::string version;
    Limits limits;
};

class HttpServer {
public:
    explicit HttpServer(ServerSettings settings);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Where the site's commands tell their events.
    EventFeed& feed() { return *hub_; }

    // Binds the listen address and starts the I/O thread, serving `site`.
    // False with the reason in `error`; then nothing listens.
    bool Start(Site& site, std::string& error);
    // Stops listening and ends every connection; the events told after it
    // go nowhere.
    void Stop();

    // "http://127.0.0.1:5080", "https://198.18.0.1:5080".
    std::string origin() const;

private:
    void Accept();

    ServerSettings settings_;
    // Destroyed first of all, by hand: its pending handlers hold the
    // sessions, whose ends count on the core.
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<EventHub> hub_;
    std::unique_ptr<ServerCore> core_;
    std::unique_ptr<TlsAcceptor> tlsAcceptor_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::optional<boost::asio::steady_timer> retry_;
    std::thread thread_;
    // Set when the loop has returned.
    std::mutex ranMutex_;
    std::condition_variable ranOut_;
    bool ran_ = false;
};

}  // namespace ostrabel::serve
