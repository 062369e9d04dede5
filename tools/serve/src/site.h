// The server's state apart from HTTP: the list of terminals as the last
// search left it, the queue of commands (one on the LAN at a time, as the
// link has one exchange), the history of what this server did, and the
// thread that runs the commands on the link.  The API reads and changes it
// from the HTTP thread; the commands run on the thread that calls run().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doors.h"
#include "operations.h"

namespace ostrabel::serve {

// Where the page's events go: the HTTP side's event streams.  `data` is one
// JSON object.  Callable from any thread.
class EventFeed {
public:
    virtual ~EventFeed() = default;
    virtual void Publish(const std::string& event, const std::string& data) = 0;
};

// Where a record of every action goes beside the history: the --log file
// and, once there is one, the inventory.  `line` is one JSON object; it
// names the session by its tag, never by a secret.
class ActionRecord {
public:
    virtual ~ActionRecord() = default;
    virtual void Record(const std::string& line) = 0;
};

struct JobInfo {
    int id = 0;
    std::string command;  // Describe(command)
    std::string by;       // "s-3f9a1c2e from 127.0.0.1:41234"
};

struct QueueView {
    std::optional<JobInfo> running;
    std::vector<JobInfo> waiting;
};

class Site {
public:
    // Commands that may wait behind the running one; more are refused
    // (503) rather than held without bound.
    static constexpr std::size_t kMaxWaiting = 16;
    // History entries kept; older ones give way.
    static constexpr std::size_t kMaxHistory = 1000;
    static constexpr std::size_t kMaxHistoryTerminals = 256;

    Site(Operations& operations, EventFeed& feed, ActionRecord* record);

    Operations& operations() { return operations_; }

    // The list as the last search left it, and the number of its rounds.
    std::vector<TerminalRow> terminals() const;
    int round() const;

    // Queues `command` for the link; its id, or nullopt when the queue is
    // full.
    std::optional<int> Submit(Command command, const Caller& caller);
    QueueView queue() const;
    // Newest first.
    std::vector<HistoryEntry> history() const;

    // A record line of an action that is no command (a login).
    void Note(const std::string& what, const Caller& caller);

    // Runs queued commands on the calling thread until stop().
    void Run();
    void Stop();

    // The queue as the `queue` event and GET /api/queue give it.
    std::string queueJson() const;

private:
    struct Job {
        JobInfo info;
        Command command;
        Caller caller;
    };
    class Events;

    void Execute(const Job& job);
    void PublishQueue();

    Operations& operations_;
    EventFeed& feed_;
    ActionRecord* record_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int nextId_ = 1;
    std::deque<Job> waiting_;
    std::optional<JobInfo> running_;
    std::vector<TerminalRow> terminals_;
    int round_ = 0;
    std::deque<HistoryEntry> history_;
};

// JSON texts shared by the API and the events.
std::string QueueJson(const QueueView& view);
std::string TerminalJson(const TerminalRow& row);

}  // namespace ostrabel::serve
