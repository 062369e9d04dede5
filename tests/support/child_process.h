// A program that a test or a benchmark starts, with its arguments and no
// shell: the one place that spawns a process.  Its standard input and output
// may be pipes (its lines can be sent and awaited with a time limit), files
// or ours; its error output may go to a file, through its output's pipe or
// into a pipe of its own.  It inherits the calling thread's network
// namespace, so a test that starts it from inside a host of a virtual LAN
// starts it there.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ostrabel::test {

// Where one of the program's standard streams goes.
enum class Stream {
    Inherit,       // ours
    Pipe,          // a pipe to this process
    File,          // the file at the path given beside it
    SameAsOutput,  // error output only: through the output's pipe or file
};

struct SpawnOptions {
    std::vector<std::string> environment{};  // NAME=value, added to ours (replacing ours of that name)
    Stream input = Stream::Pipe;
    std::string inputPath{};  // Stream::File: read from this file
    Stream output = Stream::Pipe;
    std::string outputPath{};  // Stream::File: written afresh
    Stream errors = Stream::Inherit;
    std::string errorsPath{};  // Stream::File: written afresh
    // When not -1: a descriptor that the program finds open as number
    // kPassedFd.  It must be numbered above kPassedFd.
    int passFd = -1;
};

inline constexpr int kPassedFd = 3;

class ChildProcess {
public:
    // Starts `argv` (argv[0] is a path).  Throws std::runtime_error when it
    // cannot be started.
    explicit ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options = {});
    // Closes its input and, if it does not end within 5 s, kills it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // CLOCK_MONOTONIC seconds just before the start.
    double startedAt() const { return startedAt_; }

    // Writes a line to its input; throws std::runtime_error when it takes
    // no input any more.
    void Send(const std::string& line);
    // Closes its input: a program that reads it to its end ends then.
    void CloseInput();
    // Closes the reading end of its output's pipe: its next write there
    // meets a pipe that nobody reads (SIGPIPE, EPIPE).
    void closeOutput();
    // The next line it writes, without the newline; nullopt when it ends or
    // nothing comes within `timeout`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // The next line that begins with `word` (others are skipped); throws
    // std::runtime_error with what it said instead when none comes in time.
    std::string Expect(const std::string& word, std::chrono::milliseconds timeout);
    // Reads its output and its error output (where they are pipes) to their
    // ends.
    void ReadToEnd(std::string* output, std::string* errors = nullptr);

    // Its exit status (128 + the signal when a signal ended it) once it has
    // ended, without waiting; nullopt while it runs.
    std::optional<int> Exited();
    // Closes its input and waits for its exit status; with `usage`, what
    // it used of the machine.
    int Wait(rusage* usage = nullptr);
    // Closes its input and waits for its exit status; kills it when it has
    // not ended within `timeout`.
    int Finish(std::chrono::milliseconds timeout);
    // Asks it to end (SIGTERM) and waits, as finish does.
    int Terminate();

private:
    int Ended(int status);

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    double startedAt_ = 0;
    std::string buffered_;
    bool ended_ = false;
    int exitStatus_ = 0;
};

// Runs a program with its arguments (no shell), its input nothing, and
// returns its exit status; its standard output goes to `output` when that is
// not null, to ours otherwise.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// The path of `relative` taken from the folder of this program's own file
// (e.g. "ostrabel" beside a benchmark); throws std::runtime_error when this
// program cannot find itself.
std::string BesideThisProgram(const std::string& relative);

}  // namespace ostrabel::test
