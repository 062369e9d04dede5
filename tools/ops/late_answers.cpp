#include "ops/late_answers.h"

#include <algorithm>

#include "ops/listen.h"

namespace ostrabel::ops {

bool LateAnswers::Take(const HeardFrame& frame) {
    const auto at = byIp_.find(frame.ip);
    if (at == byIp_.end()) {
        return false;
    }
    auto& list = at->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->rule.Answers(frame)) {
            LateAnswer late;
            late.line = it->line;
            late.command = it->command;
            late.row.ip = frame.ip;
            late.row.status = ReplyStatus(frame.bytes);
            late.row.outcome = Outcome::Late;
            list.erase(it);
            if (list.empty()) {
                byIp_.erase(at);
            }
            events_.OnLateAnswer(late);
            return true;
        }
    }
    return false;
}

void LateAnswers::Settle(Session& session, const std::vector<std::string>& ips) {
    Clock::time_point until = session.Now();
    const auto waitsFor = [&](const std::string& ip) {
        return ips.empty() || std::find(ips.begin(), ips.end(), ip) != ips.end();
    };
    for (const auto& [ip, list] : byIp_) {
        if (!waitsFor(ip)) {
            continue;
        }
        for (const Unanswered& u : list) {
            until = std::max(until, u.until);
        }
    }
    const auto pending = [&] {
        return std::any_of(byIp_.begin(), byIp_.end(), [&](const auto& entry) { return waitsFor(entry.first); });
    };
    if (pending()) {
        ListenUntil(
            session, events_, until, [&](const HeardFrame& frame) { Take(frame); }, [&] { return !pending(); });
    }
    for (auto it = byIp_.begin(); it != byIp_.end();) {
        it = waitsFor(it->first) ? byIp_.erase(it) : std::next(it);
    }
}

}  // namespace ostrabel::ops
