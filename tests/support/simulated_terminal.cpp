#include "simulated_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "wire/wire.h"

namespace ostrabel::test {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// How long the program may take to bind every socket: generous, for a
// loaded machine; it takes well under a second for 250 terminals.
constexpr auto kStartTimeout = std::chrono::seconds(30);

}  // namespace

std::string SimulatedTerminals::program() { return OSTRABEL_TERMINAL_PROGRAM; }

std::vector<std::uint8_t> SimulatedTerminals::macBytes(int terminal) {
    return {0x02,
            0x4F,
            0x53,
            0x00,
            static_cast<std::uint8_t>((terminal >> 8) & 0xFF),
            static_cast<std::uint8_t>(terminal & 0xFF)};
}

std::string SimulatedTerminals::mac(int terminal) {
    wire::Mac mac{};
    const std::vector<std::uint8_t> bytes = macBytes(terminal);
    std::copy(bytes.begin(), bytes.end(), mac.begin());
    return wire::FormatMac(mac);
}

SimulatedTerminals::SimulatedTerminals(const VirtualLan& lan, std::vector<std::string> args,
                                       std::map<int, std::string> perTerminal) {
    TerminalSelection all{.indices = {}, .crowd = lan.crowd() > 0};
    for (int i = 1; i <= lan.terminals() * lan.lans(); ++i) {
        all.indices.push_back(i);
    }
    Start(lan, all, args, perTerminal);
}

SimulatedTerminals::SimulatedTerminals(const VirtualLan& lan, TerminalSelection which, std::vector<std::string> args,
                                       std::map<int, std::string> perTerminal) {
    Start(lan, which, args, perTerminal);
}

void SimulatedTerminals::Start(const VirtualLan& lan, const TerminalSelection& which,
                               const std::vector<std::string>& args, const std::map<int, std::string>& perTerminal) {
    const std::vector<int>& indices = which.indices;
    const bool crowds = which.crowd && lan.crowd() > 0;
    if (which.crowd && !crowds) {
        throw std::runtime_error("SimulatedTerminals: the LAN has no crowd host to play");
    }
    if (indices.empty() && !crowds) {
        throw std::runtime_error("SimulatedTerminals: no terminals to start");
    }
    // A crowd terminal's knobs go by its address: crowd terminal k of LAN n.
    std::map<int, std::string> crowdAddressOf;
    if (crowds) {
        for (int n = 1; n <= lan.lans(); ++n) {
            for (int k = 1; k <= lan.crowd(); ++k) {
                if (perTerminal.count(crowdTerminal(lan, k, n)) != 0) {
                    crowdAddressOf[crowdTerminal(lan, k, n)] = VirtualLan::crowdAddress(k, n);
                }
            }
        }
    }
    for (const auto& [index, knobs] : perTerminal) {
        bool known = crowdAddressOf.count(index) != 0;
        for (int i : indices) {
            known = known || i == index;
        }
        if (!known) {
            throw std::runtime_error("SimulatedTerminals: knobs for terminal " + std::to_string(index) +
                                     ", which is not started");
        }
    }
    char pattern[] = "/tmp/ostrabel-terminal-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    dir_ = pattern;
    eventsPath_ = dir_ + "/events.jsonl";
    errorsPath_ = dir_ + "/stderr.txt";

    std::vector<std::string> argv{program(), "--events", eventsPath_, "--until-stdin-closes"};
    argv.insert(argv.end(), args.begin(), args.end());
    for (int i : indices) {
        if (i < 1 || i > lan.terminals() * lan.lans()) {
            throw std::runtime_error("SimulatedTerminals: the LAN has no terminal host " + std::to_string(i));
        }
        // The second LAN's hosts are numbered on after the first LAN's.
        const int lanOf = i > lan.terminals() ? 2 : 1;
        const int host = lanOf == 2 ? i - lan.terminals() : i;
        std::string setup = lan.terminalNamespace(host, lanOf) + ",index=" + std::to_string(i);
        if (const auto it = perTerminal.find(i); it != perTerminal.end() && !it->second.empty()) {
            setup += "," + it->second;
        }
        argv.push_back("--terminal");
        argv.push_back(setup);
    }
    if (crowds) {
        for (int n = 1; n <= lan.lans(); ++n) {
            argv.push_back("--crowd");
            argv.push_back(lan.crowdNamespace(n) + ",index=" + std::to_string(crowdTerminal(lan, 1, n)));
        }
        for (const auto& [index, address] : crowdAddressOf) {
            const std::string& knobs = perTerminal.at(index);
            if (knobs.empty()) {
                continue;
            }
            argv.push_back("--terminal");
            argv.push_back(address + "," + knobs);
        }
    }

    // Its input stays open while we live: its closing ends the program,
    // should we die first.
    SpawnOptions options;
    options.errors = Stream::File;
    options.errorsPath = errorsPath_;
    options.output = Stream::Inherit;
    try {
        process_ = std::make_unique<ChildProcess>(argv, options);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot run " + program() + ": " + e.what());
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        if (const auto status = process_->Exited()) {
            process_.reset();
            throw std::runtime_error("ostrabel-terminal ended before it was ready (status " + std::to_string(*status) +
                                     "): " + errors());
        }
        if (!named("ready").empty()) {
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error("ostrabel-terminal was not ready in time: " + errors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

SimulatedTerminals::~SimulatedTerminals() {
    Stop();
    if (!dir_.empty() && std::getenv("OSTRABEL_KEEP_TERMINAL_EVENTS") == nullptr) {
        ::unlink(eventsPath_.c_str());
        ::unlink(errorsPath_.c_str());
        ::rmdir(dir_.c_str());
    }
}

int SimulatedTerminals::Stop() {
    int result = 0;
    if (process_ != nullptr) {
        ::kill(process_->pid(), SIGTERM);
        result = process_->Wait();
        process_.reset();
    }
    return result;
}

std::string SimulatedTerminals::errors() const { return ReadFile(errorsPath_); }

void SimulatedTerminals::ReadNewLines() const {
    // Called with mutex_ held.  Reads what the program appended since the
    // last call; a line without its newline yet waits for the next call.
    std::ifstream in(eventsPath_, std::ios::binary);
    if (!in) {
        return;
    }
    in.seekg(offset_);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += static_cast<long>(chunk.size());
    partial_ += chunk;
    std::size_t start = 0;
    for (std::size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n', start)) {
        events_.push_back(ParseTerminalEvent(partial_.substr(start, nl - start)));
        start = nl + 1;
    }
    partial_.erase(0, start);
}

std::vector<TerminalEvent> SimulatedTerminals::events() const {
    std::lock_guard lock(mutex_);
    ReadNewLines();
    return events_;
}

std::vector<TerminalEvent> SimulatedTerminals::named(const std::string& event, int terminal) const {
    std::lock_guard lock(mutex_);
    ReadNewLines();
    std::vector<TerminalEvent> out;
    for (const auto& e : events_) {
        if (e.event == event && (terminal == 0 || e.terminal == terminal)) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<TerminalEvent> SimulatedTerminals::received(int terminal) const { return named("received", terminal); }

std::vector<TerminalEvent> SimulatedTerminals::sent(int terminal) const { return named("sent", terminal); }

bool SimulatedTerminals::WaitFor(const std::function<bool(const std::vector<TerminalEvent>&)>& pred,
                                 std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            // The predicate sees the events in place: a LAN of 250 terminals
            // that broadcast their answers logs tens of thousands of lines.
            std::lock_guard lock(mutex_);
            ReadNewLines();
            if (pred(events_)) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool SimulatedTerminals::WaitForCount(const std::string& event, std::size_t count, std::chrono::milliseconds timeout,
                                      int terminal) const {
    return WaitFor(
        [&](const std::vector<TerminalEvent>& all) {
            std::size_t n = 0;
            for (const auto& e : all) {
                if (e.event == event && (terminal == 0 || e.terminal == terminal)) {
                    ++n;
                }
            }
            return n >= count;
        },
        timeout);
}

}  // namespace ostrabel::test
