#include "answering_terminals.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ostrabel::bench {
namespace {

constexpr std::uint32_t kTerminalHosts = 0xC6120100u;  // 198.18.1.0
constexpr std::uint32_t kCrowdFirst = 0xC6121000u;     // 198.18.16.0
constexpr int kCrowdPerBlock = 250;                    // crowd addresses per /24

}  // namespace

ostrabel::test::LanLayout LayoutFor(const std::vector<int>& sizes, int minimumHosts) {
    ostrabel::test::LanLayout layout;
    layout.terminals = minimumHosts;
    for (int n : sizes) {
        if (UsesCrowd(n)) {
            if (layout.crowd != 0 && layout.crowd != n) {
                throw std::invalid_argument("one LAN serves one count above " +
                                            std::to_string(kMostTerminalHosts) + " only");
            }
            layout.crowd = n;
        } else {
            layout.terminals = std::max(layout.terminals, n);
        }
    }
    return layout;
}

int TerminalNumberOf(std::uint32_t sender) {
    if ((sender & 0xFFFFFF00u) == kTerminalHosts) {
        const int host = static_cast<int>(sender & 0xFFu);
        return host >= 1 && host <= kMostTerminalHosts ? host : 0;
    }
    if (sender > kCrowdFirst && sender < kCrowdFirst + (64u << 8)) {
        const int block = static_cast<int>((sender - kCrowdFirst) >> 8);
        const int last = static_cast<int>(sender & 0xFFu);
        if (last < 1 || last > kCrowdPerBlock) {
            return 0;
        }
        return block * kCrowdPerBlock + last;
    }
    return 0;
}

AnsweringTerminals::AnsweringTerminals(const ostrabel::test::VirtualLan& lan, int terminals,
                                       const std::vector<std::string>& knobs)
    : count_(terminals) {
    if (!UsesCrowd(terminals)) {
        std::vector<int> hosts(static_cast<std::size_t>(terminals));
        std::iota(hosts.begin(), hosts.end(), 1);
        terminals_ = std::make_unique<ostrabel::test::SimulatedTerminals>(
            lan, ostrabel::test::TerminalSelection{hosts}, knobs);
        return;
    }
    if (lan.crowd() != terminals) {
        throw std::runtime_error("the LAN's crowd host carries " + std::to_string(lan.crowd()) +
                                 " addresses, not " + std::to_string(terminals));
    }
    startCrowd(lan, knobs);
}

void AnsweringTerminals::startCrowd(const ostrabel::test::VirtualLan& lan,
                                    const std::vector<std::string>& knobs) {
    char pattern[] = "/tmp/ostrabel-crowd-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    crowdDir_ = pattern;
    const std::string events = crowdDir_ + "/events.jsonl", errors = crowdDir_ + "/stderr.txt";
    std::vector<std::string> argv{ostrabel::test::SimulatedTerminals::program(), "--events", events,
                                  "--until-stdin-closes"};
    argv.insert(argv.end(), knobs.begin(), knobs.end());
    argv.insert(argv.end(), {"--crowd", lan.crowdNamespace()});
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&crowdPid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    crowdInput_ = input[1];
    if (rc != 0) {
        crowdPid_ = -1;
        throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
    }
    try {
        waitUntilReady(events, errors);
    } catch (...) {
        stopCrowd();
        throw;
    }
}

void AnsweringTerminals::waitUntilReady(const std::string& events, const std::string& errors) {
    const auto said = [&] {
        std::ifstream in(errors);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Ready once its one line "ready" is written; the crowd's thousands of
    // addresses take a moment to look up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        if (::waitpid(crowdPid_, &status, WNOHANG) == crowdPid_) {
            crowdPid_ = -1;
            throw std::runtime_error("the crowd's ostrabel-terminal ended before it was ready: " +
                                     said());
        }
        std::ifstream in(events);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("\"event\":\"ready\"") != std::string::npos) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the crowd's ostrabel-terminal was not ready in time: " +
                                     said());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

AnsweringTerminals::~AnsweringTerminals() { stopCrowd(); }

void AnsweringTerminals::stopCrowd() {
    if (crowdPid_ > 0) {
        ::kill(crowdPid_, SIGTERM);
        ::waitpid(crowdPid_, nullptr, 0);
        crowdPid_ = -1;
    }
    if (crowdInput_ >= 0) {
        ::close(crowdInput_);
        crowdInput_ = -1;
    }
    if (!crowdDir_.empty()) {
        for (const char* name : {"/events.jsonl", "/stderr.txt"}) {
            ::unlink((crowdDir_ + name).c_str());
        }
        ::rmdir(crowdDir_.c_str());
        crowdDir_.clear();
    }
}

std::string AnsweringTerminals::source() const {
    return UsesCrowd(count_) ? "the crowd host" : "one namespace each";
}

}  // namespace ostrabel::bench
