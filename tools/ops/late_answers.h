// A terminal that did not answer a command in time may still answer it.
// Such a late answer is reported for that command and never counted for a
// later one: before the next command to the same terminal, the core listens
// once more for as long as the wait time (a terminal slow to answer once is
// as slow again), so that an answer with the same command byte cannot be
// taken for the next command's.  One that comes later still cannot be told
// apart.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "ops/answers.h"
#include "ops/config_command.h"
#include "ops/events.h"
#include "ops/session.h"

namespace ostrabel::ops {

struct Unanswered {
    std::string ip;
    ReplyRule rule;
    int line = 0;  // the plan's row that sent it
    ConfigCommand command;
    Session::Clock::time_point until;
};

class LateAnswers {
public:
    explicit LateAnswers(Events& events) : events_(events) {}
    void Add(Unanswered unanswered) { byIp_[unanswered.ip].push_back(std::move(unanswered)); }
    // Reports `frame` to the events when it answers an earlier command late;
    // true then.
    bool Take(const HeardFrame& frame);
    // Waits for the late answers of `ips` (every terminal when empty) for as
    // long as each may still come; the rest are forgotten.
    void Settle(Session& session, const std::vector<std::string>& ips);
    bool empty() const { return byIp_.empty(); }

private:
    Events& events_;
    std::unordered_map<std::string, std::vector<Unanswered>> byIp_;
};

}  // namespace ostrabel::ops
