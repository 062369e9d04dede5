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

    void Wake() override {
        if (streaming_ && !writingEvents_ && !closed_) {
            WriteEvents();
        }
    }

    bool IsGone() const override { return closed_; }

    void Close() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        beast::error_code ec;
        beast::get_lowest_layer(derived().stream()).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(derived().stream()).close();
    }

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

    // What the derived class calls first, once it is held by a shared
    // pointer: a stop of the server then ends it too.
    void Track() { core_.Track(derived().weak_from_this()); }

    // What the derived class calls once its stream is ready to carry HTTP.
    void Begin() {
        if (refusing_) {
            std::string message = "this server holds " + std::to_string(core_.limits.connections) +
                                  " connections already; try again in a moment";
            Send(core_.Refusal(http::status::service_unavailable, message), true);
            return;
        }
        ReadRequest();
    }

    beast::flat_buffer buffer_;

private:
    Derived& derived() { return static_cast<Derived&>(*this); }

    void ReadRequest() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(core_.limits.headerBytes));
        parser_->body_limit(core_.limits.bodyBytes);
        beast::get_lowest_layer(derived().stream()).expires_after(core_.limits.idle);
        http::async_read_header(derived().stream(), buffer_, *parser_,
                                beast::bind_front_handler(&HttpSession::OnHeader, derived().shared_from_this()));
    }

    // Whether `ec` ended the request; then the connection is answered or
    // dropped.
    bool Failed(beast::error_code ec) {
        if (closed_) {
            return true;
        }
        if (ec == http::error::header_limit) {
            Refuse(http::status::request_header_fields_too_large,
                   "the request's header is longer than " + std::to_string(core_.limits.headerBytes / 1024) + " KiB");
        } else if (ec == http::error::body_limit) {
            Refuse(http::status::payload_too_large,
                   "the request's body is longer than " + std::to_string(core_.limits.bodyBytes >> 20) + " MiB");
        } else if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
                   ec != http::error::end_of_stream && ec != http::error::partial_message) {
            Refuse(http::status::bad_request, "the request is not HTTP/1.1 as it should be: " + ec.message());
        } else if (ec) {
            // The client left, sent nothing in time, or broke the stream:
            // nobody waits for an answer.
            derived().Finish();
        }
        return static_cast<bool>(ec);
    }

    // The doors see the header before a byte of the body is read, so that a
    // client without a session cannot even make the server take a body in.
    void OnHeader(beast::error_code ec, std::size_t) {
        if (Failed(ec)) {
            return;
        }
        caller_ = Caller{};
        if (auto answer = core_.Admit(parser_->get(), client_, caller_)) {
            // A body that was not read ends the connection after the answer.
            return Send(std::move(*answer), !parser_->is_done() || !answer->keep_alive());
        }
        if (parser_->is_done()) {
            return Answer();
        }
        beast::get_lowest_layer(derived().stream()).expires_after(core_.limits.idle);
        // A client that waits to be told to send its body (curl does, for a
        // body over 1 KiB) is told at once.
        if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
            net::async_write(derived().stream(), net::buffer(kContinue),
                             [self = derived().shared_from_this()](beast::error_code written, std::size_t) {
                                 if (written) {
                                     return self->Close();
                                 }
                                 self->ReadBody();
                             });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(derived().stream(), buffer_, *parser_,
                         [self = derived().shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!self->Failed(ec)) {
                                 self->Answer();
                             }
                         });
    }

    void Answer() {
        Reply reply = core_.api.Handle(parser_->release(), caller_);
        if (reply.events) {
            return StartEvents(std::move(reply.response));
        }
        const bool last = !reply.response.keep_alive();
        Send(std::move(reply.response), last);
    }

    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

    // An answer that ends the connection: what the client still sends is
    // read and dropped for a moment, so that the answer reaches it rather
    // than a reset.
    void Refuse(http::status status, const std::string& message) { Send(core_.Refusal(status, message), true); }

    void Send(Response response, bool last) {
        core_.Secure(response);
        if (last) {
            response.keep_alive(false);
        }
        response_ = std::make_shared<Response>(std::move(response));
        beast::get_lowest_layer(derived().stream()).expires_after(core_.limits.idle);
        http::async_write(derived().stream(), *response_,
                          [self = derived().shared_from_this(), last](beast::error_code ec, std::size_t) {
                              self->OnWritten(ec, last);
                          });
    }

    void OnWritten(beast::error_code ec, bool last) {
        response_.reset();
        if (ec || closed_) {
            return Close();
        }
        if (last) {
            return derived().Finish();
        }
        ReadRequest();
    }

    void StartEvents(Response header) {
        core_.Secure(header);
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
        next_ = core_.hub.Subscribe(derived().shared_from_this(), core_.site, first_);
        streaming_ = true;
        WriteEvents();
    }

    // Writes what the stream has not had yet, a batch at a time.
    void WriteEvents() {
        writing_.clear();
        fromLog_ = 0;
        if (!first_.empty()) {
            writing_.swap(first_);
        } else if (!core_.hub.Collect(next_, kEventBatchBytes, writing_)) {
            // Its place has left the log: it read slower than events came.
            return Close();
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
            [self = derived().shared_from_this()](beast::error_code ec, std::size_t) { self->OnEventsWritten(ec); });
    }

    void OnEventsWritten(beast::error_code ec) {
        if (ec || closed_) {
            writingEvents_ = false;
            return Close();
        }
        // Between batches the stream waits without a limit: only a write
        // that does not finish in time drops it.
        beast::get_lowest_layer(derived().stream()).expires_never();
        next_ += fromLog_;
        WriteEvents();
    }

    static constexpr std::size_t kEventBatchBytes = 64u << 10;
    static constexpr std::size_t kEventSendBuffer = 256u << 10;

    ServerCore& core_;
    std::string client_;
    bool refusing_;
    bool closed_ = false;
    std::optional<http::request_parser<http::string_body>> parser_;
    Caller caller_;  // of the request being read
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

    void Run() {
        Track();
        Begin();
    }
    beast::tcp_stream& stream() { return stream_; }
    // The end of a connection whose last answer is out: the sending side
    // is shut, and what the client still sends is read and dropped for a
    // moment (at most a body's worth), so that it reads the answer rather
    // than a reset.
    void Finish();

private:
    void Drain(std::size_t left);

    beast::tcp_stream stream_;
    std::array<char, 4096> scratch_{};
};

}  // namespace ostrabel::serve
