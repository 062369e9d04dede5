#include <algorithm>

#include "ops/events.h"
#include "ops/receive_buffer.h"

namespace ostrabel::ops {
namespace {

std::string DroppedText(const DroppedFrames& dropped) {
    // The busiest senders first, a few of them by name.
    constexpr std::size_t kNamed = 5;
    auto senders = dropped.senders;
    std::sort(senders.begin(), senders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = std::to_string(dropped.total) + " frame(s) dropped in a flood, not read: ";
    for (std::size_t i = 0; i < senders.size() && i < kNamed; ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(senders[i].second) + " from " + senders[i].first;
    }
    if (senders.size() > kNamed || dropped.elsewhere > 0) {
        std::size_t rest = dropped.elsewhere;
        for (std::size_t i = kNamed; i < senders.size(); ++i) {
            rest += senders[i].second;
        }
        const std::size_t others = senders.size() - std::min(senders.size(), kNamed);
        text += ", " + std::to_string(rest) + " from " + (dropped.elsewhere > 0 ? "more than " : "") +
                std::to_string(others) + " other sender(s)";
    }
    return text;
}

struct Texts {
    std::string operator()(const DroppedWarning& w) const { return DroppedText(w.dropped); }
    std::string operator()(const NotKeptWarning& w) const {
        return "a search keeps at most " + std::to_string(DiscoveryTally::kMaxTerminals) + " terminals; " +
               std::to_string(w.answers) +
               " answer(s) of further addresses and MACs were not kept (a flood of answers?)";
    }
    std::string operator()(const SharedMacWarning& w) const { return SharedMacText(w.shared); }
    std::string operator()(const MoreSharedMacsWarning& w) const { return MoreSharedMacsText(w.macs); }
    std::string operator()(const SmallReceiveBufferWarning& w) const {
        // The same words as the receive buffer's own warning, without its
        // "warning: " and its last line end.
        std::string text = ops::ReceiveBufferWarning(w.asked, w.granted);
        constexpr std::string_view kWarning = "warning: ";
        if (text.starts_with(kWarning)) {
            text.erase(0, kWarning.size());
        }
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    std::string operator()(const RoundNotSentWarning& w) const {
        return "the search request of round " + std::to_string(w.round) + " could not be sent: " + w.reason +
               "; the list holds what " + std::to_string(w.round - 1) + " round(s) found";
    }
};

}  // namespace

std::string WarningText(const Warning& warning) { return std::visit(Texts{}, warning); }

}  // namespace ostrabel::ops
