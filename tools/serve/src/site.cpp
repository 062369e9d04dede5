#include "site.h"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>

#include <boost/json.hpp>

#include "frame_log.h"

namespace ostrabel::serve {
namespace json = boost::json;

namespace {

json::value JobJson(const JobInfo& job) {
    return json::object{{"id", job.id}, {"command", job.command}, {"by", job.by}};
}

json::value Optional(const std::optional<std::string>& text) {
    return text ? json::value(json::string(*text)) : json::value(nullptr);
}

}  // namespace

std::string QueueJson(const QueueView& view) {
    json::array waiting;
    for (const JobInfo& job : view.waiting) {
        waiting.push_back(JobJson(job));
    }
    return json::serialize(json::object{{"running", view.running ? JobJson(*view.running) : json::value(nullptr)},
                                        {"waiting", std::move(waiting)}});
}

std::string TerminalJson(const TerminalRow& row) {
    return json::serialize(json::object{
        {"ip", row.ip},
        {"mac", row.mac},
        {"interface", row.interfaceName.empty() ? json::value(nullptr) : json::value(json::string(row.interfaceName))},
        {"answers", row.answers},
        {"shared_mac", row.sharedMac},
        {"state", Optional(row.state)},
        {"previous_ip", Optional(row.previousIp)},
    });
}

// What one command tells, turned into the page's events and remembered for
// its history entry.
class Site::Events final : public CommandEvents {
public:
    Events(Site& site, const Job& job) : site_(site), job_(job) {}

    void OnProgress(const std::string& text, int round, int count) override {
        site_.feed_.Publish(
            "progress",
            json::serialize(json::object{{"job", job_.info.id}, {"text", text}, {"round", round}, {"count", count}}));
    }

    void OnTerminals(const std::vector<TerminalRow>& rows, int round) override {
        {
            std::lock_guard lock(site_.mutex_);
            site_.terminals_ = rows;
            site_.round_ = round;
        }
        site_.feed_.Publish("terminals", json::serialize(json::object{{"count", rows.size()}, {"round", round}}));
    }

    void OnAnswer(const Answer& answer) override {
        if (answered_.size() < kMaxRemembered) {
            answered_.insert(answer.mac);
        }
        // A terminal seen at its new address moves in the list at once, so
        // that the page shows where it is now without another search.
        if (answer.result.rfind("moved", 0) == 0 && !answer.ip.empty()) {
            bool moved = false;
            {
                std::lock_guard lock(site_.mutex_);
                for (TerminalRow& row : site_.terminals_) {
                    if (row.mac == answer.mac && row.ip != answer.ip) {
                        row.previousIp = row.ip;
                        row.ip = answer.ip;
                        moved = true;
                    }
                }
            }
            if (moved) {
                site_.feed_.Publish("terminals", json::serialize(json::object{{"count", site_.terminals().size()},
                                                                              {"round", site_.round()}}));
            }
        }
        json::object event{{"job", job_.info.id},
                           {"ip", answer.ip},
                           {"mac", answer.mac},
                           {"result", answer.result},
                           {"reason", answer.reason}};
        event["status"] = answer.status ? json::value(*answer.status) : json::value(nullptr);
        if (answer.line > 0) {
            event["line"] = answer.line;
        }
        site_.feed_.Publish("answer", json::serialize(event));
        // The record has each answer as the command line logs its results.
        if (site_.record_ != nullptr) {
            json::object line{{"time", cli::UtcNow()},
                              {"result", answer.result},
                              {"command", job_.info.command},
                              {"ip", answer.ip},
                              {"mac", answer.mac},
                              {"detail", answer.reason},
                              {"job", job_.info.id},
                              {"session", job_.caller.session}};
            line["status"] = answer.status ? json::value(*answer.status) : json::value(nullptr);
            site_.record_->Record(json::serialize(line));
        }
    }

    std::vector<std::string> answered() const { return {answered_.begin(), answered_.end()}; }

private:
    // A set-mode to ten thousand terminals names them all in its history
    // entry; more than that are counted by the list, not kept twice.
    static constexpr std::size_t kMaxRemembered = 65536;
    Site& site_;
    const Job& job_;
    std::set<std::string> answered_;
};

Site::Site(Operations& operations, EventFeed& feed, ActionRecord* record)
    : operations_(operations), feed_(feed), record_(record) {}

std::vector<TerminalRow> Site::terminals() const {
    std::lock_guard lock(mutex_);
    return terminals_;
}

int Site::round() const {
    std::lock_guard lock(mutex_);
    return round_;
}

std::optional<int> Site::Submit(Command command, const Caller& caller) {
    JobInfo info;
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || waiting_.size() >= kMaxWaiting) {
            return std::nullopt;
        }
        info = JobInfo{nextId_++, Describe(command), caller.session + " from " + caller.client};
        waiting_.push_back(Job{info, std::move(command), caller});
    }
    wake_.notify_all();
    if (record_ != nullptr) {
        record_->Record(json::serialize(json::object{{"time", cli::UtcNow()},
                                                     {"serve", "queued"},
                                                     {"job", info.id},
                                                     {"command", info.command},
                                                     {"session", caller.session},
                                                     {"client", caller.client}}));
    }
    PublishQueue();
    return info.id;
}

QueueView Site::queue() const {
    std::lock_guard lock(mutex_);
    QueueView view;
    view.running = running_;
    for (const Job& job : waiting_) {
        view.waiting.push_back(job.info);
    }
    return view;
}

std::string Site::queueJson() const { return QueueJson(queue()); }

std::vector<HistoryEntry> Site::history() const {
    if (auto stored = operations_.StoredHistory(kMaxHistory, kMaxHistoryTerminals)) {
        return std::move(*stored);
    }
    std::lock_guard lock(mutex_);
    return {history_.rbegin(), history_.rend()};
}

void Site::Note(const std::string& what, const Caller& caller) {
    if (record_ != nullptr) {
        record_->Record(json::serialize(json::object{
            {"time", cli::UtcNow()}, {"serve", what}, {"session", caller.session}, {"client", caller.client}}));
    }
}

void Site::PublishQueue() { feed_.Publish("queue", queueJson()); }

void Site::Run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
            running_ = job.info;
        }
        PublishQueue();
        Execute(job);
        {
            std::lock_guard lock(mutex_);
            running_.reset();
        }
        PublishQueue();
    }
}

void Site::Stop() {
    // Told under the lock: the thread in Run() may end and destroy the site
    // as soon as it sees the stop, so nothing of it is touched after the
    // lock is given back.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
}

void Site::Execute(const Job& job) {
    HistoryEntry entry{cli::UtcNow(), job.caller.session, job.caller.client, job.info.command, {}, 0, {}, 0};
    Events events(*this, job);
    Outcome outcome;
    try {
        outcome = operations_.Run(job.command, {job.caller.session, job.caller.client}, events);
    } catch (const std::bad_alloc&) {
        outcome = Outcome{"failed", 1, {"out of memory"}};
    } catch (const std::exception& e) {
        outcome = Outcome{"failed", 1, {e.what()}};
    }
    // The terminals that it named, then those that answered, each once; an
    // entry names the first of them and counts them all, so that a thousand
    // entries of set-modes to ten thousand terminals stay small.
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& mac) {
        if (!mac.empty() && seen.insert(mac).second && entry.terminals.size() < kMaxHistoryTerminals) {
            entry.terminals.push_back(mac);
        }
    };
    for (const std::string& mac : NamedTerminals(job.command)) {
        add(mac);
    }
    for (const std::string& mac : events.answered()) {
        add(mac);
    }
    entry.terminalCount = seen.size();
    entry.result = outcome.result;
    entry.exitCode = outcome.exitCode;
    json::array reasons;
    for (const std::string& reason : outcome.reasons) {
        reasons.push_back(json::string(reason));
    }
    {
        std::lock_guard lock(mutex_);
        history_.push_back(entry);
        while (history_.size() > kMaxHistory) {
            history_.pop_front();
        }
    }
    if (record_ != nullptr) {
        record_->Record(json::serialize(json::object{{"time", cli::UtcNow()},
                                                     {"serve", "done"},
                                                     {"job", job.info.id},
                                                     {"command", job.info.command},
                                                     {"session", job.caller.session},
                                                     {"client", job.caller.client},
                                                     {"result", outcome.result},
                                                     {"exit", outcome.exitCode},
                                                     {"reasons", reasons}}));
    }
    feed_.Publish("done", json::serialize(json::object{{"job", job.info.id},
                                                       {"result", outcome.result},
                                                       {"exit", outcome.exitCode},
                                                       {"reasons", std::move(reasons)}}));
}

}  // namespace ostrabel::serve
