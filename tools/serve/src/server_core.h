// What every connection of the server shares, on the server's one I/O
// thread: the limits, the doors with the login sessions, the API and the
// event streams.  The listener and the two kinds of session (plain and TLS)
// reach each other through it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api.h"
#include "doors.h"
#include "site.h"

namespace ostrabel::serve {

// Bounds on what a client can make the server hold or wait for.
struct Limits {
    std::size_t bodyBytes = 1u << 20;       // 413 beyond
    std::size_t headerBytes = 16u << 10;    // 431 beyond
    int connections = 64;                   // the next one gets 503 and is closed
    std::chrono::milliseconds idle{10000};  // a client that sends nothing (or reads nothing) this long is dropped
    std::size_t eventLogBytes = 8u << 20;   // the latest events kept; a stream that falls further behind is dropped
    // Refusals of connections beyond the limit that may be under way at
    // once; beyond them a connection is closed without a word.
    int refusing = 16;
};

// A connection, as the server ends it when it stops.
class Connection {
public:
    virtual ~Connection() = default;
    // Shuts and closes its socket: what it has under way ends at once.
    virtual void Close() = 0;
};

// An event stream: a connection that has asked for GET /api/events.
class EventSubscriber : public Connection {
public:
    // New events are in the hub's log; on the I/O thread.
    virtual void Wake() = 0;
    // Closed: the hub lets it go.
    virtual bool IsGone() const = 0;
};

// The event streams of every page.  Every event goes once into one log of
// the latest events, bounded in bytes however many streams there are;
// each stream writes from its own place in it, and a stream whose place
// has left the log (its page reads slower than events come) is dropped:
// the page reconnects and fetches the list afresh.  Events may be told
// from any thread; they reach every stream in the order told.
class EventHub final : public EventFeed {
public:
    using Message = std::shared_ptr<const std::string>;

    EventHub(boost::asio::io_context& io, std::size_t maxBytes) : io_(io), maxBytes_(maxBytes), keepAlive_(io) {}

    void Publish(const std::string& event, const std::string& data) override;

    // On the I/O thread.  Returns the place in the log from which the new
    // stream reads; `first` gets what it is sent before: the queue and the
    // list's count, so that a page that (re)connects is up to date.
    std::uint64_t Subscribe(std::shared_ptr<EventSubscriber> subscriber, const Site& site, std::vector<Message>& first);
    // The messages from place `next` on, at most about `maxBytes` of them
    // (always one at least, if there is one); false when `next` has left
    // the log.
    bool Collect(std::uint64_t next, std::size_t maxBytes, std::vector<Message>& out) const;
    // Nothing is posted to the I/O thread any more.
    void Close() { closed_ = true; }
    // On the I/O thread, when the server stops: no keep-alive waits any
    // more, and the streams are let go.
    void Shutdown();

    static Message Format(const std::string& event, const std::string& data);

private:
    void Append(Message message);
    void WakeAll();
    void ForgetGone();
    void ScheduleKeepAlive();

    boost::asio::io_context& io_;
    const std::size_t maxBytes_;
    boost::asio::steady_timer keepAlive_;
    std::atomic<bool> closed_{false};

    mutable std::mutex mutex_;
    std::deque<Message> log_;
    std::uint64_t firstPlace_ = 0;  // the place of log_.front()
    std::size_t logBytes_ = 0;
    bool wakePosted_ = false;

    // On the I/O thread.  The hub holds the streams: between two events a
    // stream has no operation under way that would hold it.
    std::vector<std::shared_ptr<EventSubscriber>> subscribers_;
    bool keepAliveRunning_ = false;
};

struct ServerCore {
    ServerCore(EventHub& eventHub, Limits serverLimits, HostRules hostRules, std::string loginToken, Site& served,
               ServerInfo info)
        : limits(serverLimits),
          rules(std::move(hostRules)),
          token(std::move(loginToken)),
          site(served),
          api(served, std::move(info)),
          hub(eventHub) {}

    // The doors, in this order: the Host (421), GET /login (which answers
    // itself), a session (401), and for every request but a GET the
    // Origin and the CSRF header (403).  An answer that ends the request
    // here, or nullopt with the caller filled in.
    std::optional<Response> Admit(const Request& request, const std::string& client, Caller& caller);
    // The headers that every response carries: a strict Content-Security-
    // Policy, no sniffing, no referrer, no framing; no caching unless the
    // response says otherwise.
    void Secure(Response& response) const;
    // 413, 431, 503, ...: a response that ends the connection.
    Response Refusal(boost::beast::http::status status, const std::string& message) const;

    Limits limits;
    HostRules rules;
    std::string token;
    SessionStore sessions;
    Site& site;
    Api api;
    EventHub& hub;
    int connections = 0;  // on the I/O thread
    int refusing = 0;
    // Every connection that may still be open, so that a stop can end them
    // all while the I/O loop still runs (an Asio object must not outlive
    // its loop).
    void Track(const std::weak_ptr<Connection>& connection);
    void CloseAll();
    std::vector<std::weak_ptr<Connection>> open;

private:
    Response Login(const Request& request, const std::string& client);
};

}  // namespace ostrabel::serve
