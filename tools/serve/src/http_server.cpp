#include "http_server.h"

#include <boost/asio/post.hpp>

#include "http_session.h"

namespace ostrabel::serve {

namespace {

// How long a closing connection goes on reading what its client still
// sends, so that the client reads the last answer instead of a reset.
constexpr std::chrono::seconds kDrainFor{2};
// How long a stop waits for the connections to end on the loop.
constexpr std::chrono::seconds kStopWithin{3};

}  // namespace

void PlainSession::Finish() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
        return Close();
    }
    stream_.expires_after(kDrainFor);
    Drain(2 * (1u << 20));
}

void PlainSession::Drain(std::size_t left) {
    stream_.async_read_some(net::buffer(scratch_),
                            [self = shared_from_this(), left](beast::error_code ec, std::size_t read) {
                                if (ec || read >= left) {
                                    return self->Close();
                                }
                                self->Drain(left - read);
                            });
}

HttpServer::HttpServer(ServerSettings settings)
    : settings_(std::move(settings)),
      io_(std::make_unique<net::io_context>(1)),
      hub_(std::make_unique<EventHub>(*io_, settings_.limits.eventLogBytes)) {}

HttpServer::~HttpServer() {
    Stop();
    retry_.reset();
    acceptor_.reset();
    hub_.reset();
    io_.reset();
}

std::string HttpServer::origin() const {
    return std::string(settings_.tls ? "https://" : "http://") + settings_.listen.text();
}

bool HttpServer::Start(Site& site, std::string& error) {
    if (!settings_.tls && !settings_.listen.IsLoopback()) {
        // Plain HTTP would carry the token and the session's cookie across
        // the LAN for anyone to read.
        error = "plain HTTP is served on the loopback alone; " + settings_.listen.text() + " needs TLS";
        return false;
    }
    HostRules rules{settings_.listen.host, settings_.listen.port, settings_.tls.has_value(), settings_.allowHosts};
    core_ =
        std::make_unique<ServerCore>(*hub_, settings_.limits, std::move(rules), settings_.token, site,
                                     ServerInfo{settings_.version, settings_.listen.text(), settings_.tls.has_value()});
    if (settings_.tls) {
        tlsAcceptor_ = MakeTlsAcceptor(*settings_.tls, error);
        if (!tlsAcceptor_) {
            return false;
        }
    }
    boost::system::error_code ec;
    const auto address = net::ip::make_address_v4(settings_.listen.host, ec);
    if (ec) {
        error = settings_.listen.host + " is not an IPv4 address";
        return false;
    }
    const tcp::endpoint endpoint(address, settings_.listen.port);
    acceptor_.emplace(*io_);
    retry_.emplace(*io_);
    acceptor_->open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor_->set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor_->bind(endpoint, ec);
    }
    if (!ec) {
        acceptor_->listen(net::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on " + settings_.listen.text() + ": " +
                (ec == net::error::address_in_use ? std::string("another program listens there already")
                 : ec == boost::system::errc::address_not_available ? std::string("this machine has no such address")
                                                                    : ec.message());
        acceptor_.reset();
        return false;
    }
    Accept();
    thread_ = std::thread([this] {
        io_->run();
        const std::lock_guard lock(ranMutex_);
        ran_ = true;
        ranOut_.notify_all();
    });
    return true;
}

void HttpServer::Accept() {
    acceptor_->async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor_ || !acceptor_->is_open()) {
            return;
        }
        if (!ec) {
            beast::error_code peerError;
            const auto peer = socket.remote_endpoint(peerError);
            std::string client =
                peerError ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port());
            const bool refusing = core_->connections >= core_->limits.connections;
            if (refusing && core_->refusing >= core_->limits.refusing) {
                // Too many at once even to refuse politely: closed at once.
                socket.close(peerError);
            } else if (tlsAcceptor_) {
                tlsAcceptor_->Launch(std::move(socket), *core_, std::move(client), refusing);
            } else {
                std::make_shared<PlainSession>(std::move(socket), *core_, std::move(client), refusing)->Run();
            }
        }
        if (!ec) {
            return Accept();
        }
        // A failed accept (the system out of descriptors) is tried again a
        // moment later, when a connection may have ended, rather than at
        // once and again in a loop.
        retry_->expires_after(std::chrono::milliseconds(100));
        retry_->async_wait([this](const beast::error_code& waitError) {
            if (!waitError) {
                Accept();
            }
        });
    });
}

void HttpServer::Stop() {
    hub_->Close();
    if (thread_.joinable()) {
        // Everything on the loop ends on the loop: the acceptor, the timers
        // and every connection are closed there, their operations end, and
        // the loop runs out of work and returns by itself, so that no Asio
        // object outlives it.  Should one not end, the loop is stopped after
        // a moment all the same.
        net::post(*io_, [this] {
            beast::error_code ec;
            if (acceptor_) {
                acceptor_->close(ec);
            }
            retry_->cancel();
            hub_->Shutdown();
            if (core_) {
                core_->CloseAll();
            }
        });
        std::unique_lock lock(ranMutex_);
        if (!ranOut_.wait_for(lock, kStopWithin, [&] { return ran_; })) {
            io_->stop();
        }
        lock.unlock();
        thread_.join();
    }
    if (acceptor_) {
        beast::error_code ec;
        acceptor_->close(ec);
    }
}

}  // namespace ostrabel::serve
