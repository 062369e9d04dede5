#include "serve_state.h"

#include <cstdio>

#include <boost/json.hpp>

#include "platform/serve_system.h"

namespace ostrabel::serve {
namespace json = boost::json;

namespace {

constexpr std::size_t kMaxStateBytes = 4096;

std::string PathIn(const std::string& folder) { return folder + PathSeparator() + "serve.json"; }

std::optional<ServeState> ReadState(const std::string& folder) {
    std::string error;
    const auto text = ReadPrivateFile(PathIn(folder), kMaxStateBytes, error);
    if (!text) {
        return std::nullopt;
    }
    json::error_code ec;
    const json::value value = json::parse(*text, ec);
    if (ec || !value.is_object()) {
        return std::nullopt;
    }
    const json::object& object = value.get_object();
    const json::value* pid = object.if_contains("pid");
    const json::value* page = object.if_contains("page");
    const json::value* fingerprint = object.if_contains("fingerprint");
    if (pid == nullptr || !pid->is_int64() || page == nullptr || !page->is_string()) {
        return std::nullopt;
    }
    return ServeState{
        pid->get_int64(), std::string(page->get_string()),
        fingerprint != nullptr && fingerprint->is_string() ? std::string(fingerprint->get_string()) : std::string()};
}

}  // namespace

bool WriteServeState(const std::string& folder, const ServeState& state, std::string& error) {
    if (!MakePrivateFolder(folder, error)) {
        return false;
    }
    return WritePrivateFile(
        PathIn(folder),
        json::serialize(json::object{{"pid", state.pid}, {"page", state.page}, {"fingerprint", state.fingerprint}}) +
            "\n",
        error);
}

void RemoveServeState(const std::string& folder) {
    const auto state = ReadState(folder);
    if (state && state->pid == OwnProcessId()) {
        std::remove(PathIn(folder).c_str());
    }
}

std::optional<ServeState> RunningServe(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (auto state = ReadState(folder); state && state->pid != OwnProcessId() && ProcessRuns(state->pid)) {
            return state;
        }
    }
    return std::nullopt;
}

std::vector<std::string> ServeStateFolders() {
    std::vector<std::string> folders;
    if (std::string own = StateFolder(); !own.empty()) {
        folders.push_back(std::move(own));
    }
    if (std::string system = SystemStateFolder(); !system.empty() && (folders.empty() || system != folders.front())) {
        folders.push_back(std::move(system));
    }
    return folders;
}

std::string LinkHeldByServe() {
    const auto state = RunningServe(ServeStateFolders());
    if (!state) {
        return {};
    }
    std::string text =
        "`ostrabel serve` (process " + std::to_string(state->pid) + ") has the link: use its page at " + state->page;
    if (!state->fingerprint.empty()) {
        text += " (certificate SHA-256 " + state->fingerprint + ")";
    }
    return text + ", or stop it first";
}

}  // namespace ostrabel::serve
