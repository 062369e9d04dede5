// A program that a benchmark starts and talks to in lines: its standard input
// and output are pipes, and each line it writes can be awaited with a time
// limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ostrabel::bench {

class ChildProcess {
public:
    // Starts `argv` (argv[0] is a path) with `environment` added to ours;
    // with `mergeErrors` its error output comes through the same pipe as its
    // output, otherwise it goes to ours.  It inherits the calling thread's
    // network namespace.  Throws std::runtime_error when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 bool mergeErrors = false);
    ~ChildProcess();  // closes its input and, if it does not end within 5 s, kills it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // CLOCK_MONOTONIC seconds just before the start.
    double startedAt() const { return startedAt_; }

    void send(const std::string& line);
    // The next line it writes, without the newline; nullopt when it ends or
    // nothing comes within `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // The next line that begins with `word` (others are skipped); throws
    // std::runtime_error with what it said instead when none comes in time.
    std::string expect(const std::string& word, std::chrono::milliseconds timeout);
    // Closes its input and waits for its exit status; kills it when it has
    // not ended within `timeout`.
    int finish(std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM) and waits, as finish does.
    int terminate();

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    double startedAt_ = 0;
    std::string buffered_;
    bool ended_ = false;
    int exitStatus_ = 0;
};

// The path of `relative` taken from the folder of this program's own file
// (e.g. "ostrabel" beside the harness); throws std::runtime_error when this
// program cannot find itself.
std::string BesideThisProgram(const std::string& relative);

}  // namespace ostrabel::bench
