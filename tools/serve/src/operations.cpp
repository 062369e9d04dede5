#include "operations.h"

#include <algorithm>

namespace ostrabel::serve {
namespace {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string Describe(const Command& command) {
    return std::visit(
        Overloaded{
            [](const SearchCommand&) { return std::string("search"); },
            [](const SetServerCommand& c) {
                std::string text = "set-server";
                for (const std::string& mac : c.macs) {
                    if (text.size() > 200) {
                        text += " ... (" + std::to_string(c.macs.size()) + " terminals)";
                        break;
                    }
                    text += " " + mac;
                }
                return text + " server " + c.address + ":" + std::to_string(c.port);
            },
            [](const SetClientCommand& c) {
                return "set-client " + c.mac + " " + c.address + ":" + std::to_string(c.port) + " gateway " +
                       c.gateway + " mask " + c.mask + (c.force ? " (forced)" : "");
            },
            [](const SetModeCommand& c) { return std::string(c.server ? "set-mode server" : "set-mode client"); },
            [](const ApplyCommand& c) {
                // Its rows: the lines after the header that are neither
                // empty nor comments.
                std::size_t rows = 0;
                bool header = true;
                for (std::size_t at = 0; at < c.plan.size();) {
                    const std::size_t end = std::min(c.plan.find('\n', at), c.plan.size());
                    const std::string_view line = std::string_view(c.plan).substr(at, end - at);
                    if (!line.empty() && line != "\r" && line[0] != '#') {
                        rows += header ? 0 : 1;
                        header = false;
                    }
                    at = end + 1;
                }
                return "apply a plan of " + std::to_string(rows) + " row(s)" + (c.force ? " (forced)" : "");
            },
        },
        command);
}

std::vector<std::string> NamedTerminals(const Command& command) {
    if (const auto* server = std::get_if<SetServerCommand>(&command)) {
        return server->macs;
    }
    if (const auto* client = std::get_if<SetClientCommand>(&command)) {
        return {client->mac};
    }
    return {};
}

bool PlanPreview::IsOk() const {
    if (!problems.empty()) {
        return false;
    }
    for (const PlanRow& row : rows) {
        if (!row.problems.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace ostrabel::serve
