// One connection of the server, plain or over TLS, on the I/O thread: it
// reads a request within the limits, passes it through the doors and the
// API, writes the answer, and reads the next; or it becomes an event
// stream.  The shape of Boost.Beast's own servers: the stream's kind is the
// derived class's (PlainSession here, TlsSession in tls_session.cpp), all
// the rest is shared.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server_core.h"

namespace ostrabel::serve {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

template <class Derived>
class HttpSession : public EventSubscriber {
public:
    ~HttpSession() override {
        if (refusing_) {
            --core_.refusing;
        } else {
            --core_.connections;
        }
    }

    void wake() override {
        if (streaming_ && !writingEvents_ && !closed_) {
            writeEvents();
        }
    }

    bool gone() const override { return closed_; }

protected:
    // `refusing`: the connection is over the limit and gets 503 alone.
    HttpSession(ServerCore& core, std::string client, bool refusing)
        : core_(core), client_(std::move(client)), refusing_(refusing) {
        if (refusing_) {
            ++core_.refusing;
        } else {
            ++core_.connections;
        }
    }

    // What the derived class calls once its stream is ready to carry HTTP.
    void begin() {
        if (refusing_) {
            std::string message = "this server holds " + std::to_string(core_.limits.connections) +
                                  " connections already; try again in a moment";
            send(core_.refusal(http::status::service_unavailable, message), true);
            return;
        }
        readRequest();
    }

    beast::flat_buffer buffer_;

    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        beast::error_code ec;
        beast::get_lowest_layer(derived().stream()).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(derived().stream()).close();
    }

private:
    Derived& derived() { return static_cast<Derived&>(*this); }

    void readRequest() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(core_.limits.headerBytes));
        parser_->body_limit(core_.limits.bodyBytes);
        beast::get_lowest_layer(derived().stream()).expires_after(core_.limits.idle);
        http::async_read(derived().stream(), buffer_, *parser_,
                         beast::bind_front_handler(&HttpSession::onRead, derived().shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t) {
        if (closed_) {
            return;
        }
        if (ec == http::error::header_limit) {
            return refuse(
                http::status::request_header_fields_too_large,
                "the request's header is longer than " + std::to_string(core_.limits.headerBytes / 1024) + " KiB");
        }
        if (ec == http::error::body_limit) {
            return refuse(http::status::payload_too_large,
                          "the request's body is longer than " + std::to_string(core_.limits.bodyBytes >> 20) + " MiB");
        }
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            return refuse(http::status::bad_request, "the request is not HTTP/1.1 as it should be: " + ec.message());
        }
        if (ec) {
            // The client left, sent nothing in time, or broke the stream:
            // nobody waits for an answer.
            return derived().finish();
        }
        Request request = parser_->release();
        Caller caller;
        if (auto answer = core_.admit(request, client_, caller)) {
            return send(std::move(*answer), !answer->keep_alive());
        }
        Reply reply = core_.api.handle(request, caller);
        if (reply.events) {
            return startEvents(std::move(reply.response));
        }
        const bool last = !reply.response.keep_alive();
        send(std::move(reply.response), last);
    }

    // An answer that ends the connection: what the client still sends is
    // read and dropped for a moment, so that the answer reaches it rather
    // than a reset.
    void refuse(http::status status, const std::string& message) { send(core_.refusal(status, message), true); }

    void send(Response response, bool last) {
        core_.secure(response);
        if (last) {
            response.keep_alive(false);
        }
        response_ = std::make_shared<Response>(std::move(response));
        beast::get_lowest_layer(derived().stream()).expires_after(core_.limits.idle);
        http::async_write(derived().stream(), *response_,
                          [self = derived().shared_from_this(), last](beast::error_code ec, std::size_t) {
                              self->onWritten(ec, last);
                          });
    }

    void onWritten(beast::error_code ec, bool last) {
        response_.reset();
        if (ec || closed_) {
            return close();
        }
        if (last) {
            return derived().finish();
        }
        readRequest();
    }

    void startEvents(Response header) {
        core_.secure(header);
        header.set(http::field::cache_control, "no-store");
        // The stream has no length: it ends when either side closes it.
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (const auto& field : header) {
            head += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
        }
        head += "\r\n: ostrabel events\n\n";
        first_.push_back(std::make_shared<const std::string>(std::move(head)));
        // The system's own buffer for a stream stays small too (it would
        // grow to megabytes for a reader that does not read), so that what
        // a page has not read is what the log bounds.
        beast::error_code ignored;
        beast::get_lowest_layer(derived().stream())
            .socket()
            .set_option(net::socket_base::send_buffer_size(static_cast<int>(kEventSendBuffer)), ignored);
        next_ = core_.hub.subscribe(derived().shared_from_this(), core_.site, first_);
        streaming_ = true;
        writeEvents();
    }

    // Writes what the stream has not had yet, a batch at a time.
    void writeEvents() {
        writing_.clear();
        fromLog_ = 0;
        if (!first_.empty()) {
            writing_.swap(first_);
        } else if (!core_.hub.collect(next_, kEventBatchBytes, writing_)) {
            // Its place has left the log: it read slower than events came.
            return close();
        } else {
            fromLog_ = writing_.size();
        }
        if (writing_.empty()) {
            writingEvents_ = false;
            return;
        }
        writingEvents_ = true;
        buffers_.clear();
        for (const auto& message : writing_) {
            buffers_.push_back(net::buffer(*message));
        }
        beast::get_lowest_layer(derived().stream()).expires_after(core_.limits.idle);
        net::async_write(
            derived().stream(), buffers_,
            [self = derived().shared_from_this()](beast::error_code ec, std::size_t) { self->onEventsWritten(ec); });
    }

    void onEventsWritten(beast::error_code ec) {
        if (ec || closed_) {
            writingEvents_ = false;
            return close();
        }
        // Between batches the stream waits without a limit: only a write
        // that does not finish in time drops it.
        beast::get_lowest_layer(derived().stream()).expires_never();
        next_ += fromLog_;
        writeEvents();
    }

    static constexpr std::size_t kEventBatchBytes = 64u << 10;
    static constexpr std::size_t kEventSendBuffer = 256u << 10;

    ServerCore& core_;
    std::string client_;
    bool refusing_;
    bool closed_ = false;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_;
    // The event stream: what it is sent before the log, its place in the
    // log, and the batch being written.
    bool streaming_ = false;
    std::vector<EventHub::Message> first_;
    std::uint64_t next_ = 0;
    std::vector<EventHub::Message> writing_;
    std::size_t fromLog_ = 0;
    std::vector<net::const_buffer> buffers_;
    bool writingEvents_ = false;
};

// A connection without TLS: on the loopback alone.
class PlainSession final : public HttpSession<PlainSession>, public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(tcp::socket socket, ServerCore& core, std::string client, bool refusing)
        : HttpSession(core, std::move(client), refusing), stream_(std::move(socket)) {}

    void run() { begin(); }
    beast::tcp_stream& stream() { return stream_; }
    // The end of a connection whose last answer is out: the sending side
    // is shut, and what the client still sends is read and dropped for a
    // moment (at most a body's worth), so that it reads the answer rather
    // than a reset.
    void finish();

private:
    void drain(std::size_t left);

    beast::tcp_stream stream_;
    std::array<char, 4096> scratch_{};
};

}  // namespace ostrabel::serve
