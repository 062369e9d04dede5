#include "tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <cstdlib>

#include "child_process.h"

namespace ostrabel::cli::test {
namespace {

// A pseudo-terminal whose reading end this process holds and reads on a
// thread of its own, so that the tool never waits for room to write; the
// tool opens the other end by its path.
class Terminal {
public:
    Terminal() : reader_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        if (reader_ < 0 || ::grantpt(reader_) != 0 || ::unlockpt(reader_) != 0) {
            throw std::runtime_error(std::string("posix_openpt: ") + std::strerror(errno));
        }
        path_ = ::ptsname(reader_);
        // Held open until the tool has ended: the reading end says EIO once
        // no writer is left, which would end the reading before the start.
        writer_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        thread_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(reader_, buffer, sizeof buffer);
                if (n > 0) {
                    text_.append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    break;
                }
            }
        });
    }
    ~Terminal() {
        readAll();
        ::close(reader_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    const std::string& path() const { return path_; }
    // Everything written, once the tool has ended.
    std::string readAll() {
        if (writer_ >= 0) {
            ::close(writer_);
            writer_ = -1;
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        return text_;
    }

private:
    int reader_;
    int writer_ = -1;
    std::string path_;
    std::string text_;  // the thread's until it has ended
    std::thread thread_;
};

// Where the tool keeps its inventory in this test: a folder of this test
// program's own, one for root's runs and one for nobody's, removed at its
// exit, so that no test records into a real user's inventory or sees
// another test's.
class StateHomes {
public:
    StateHomes() {
        char pattern[] = "/tmp/ostrabel-cli-state-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        top_ = pattern;
        ::chmod(top_.c_str(), 0755);
        ::mkdir((top_ + "/root").c_str(), 0700);
        ::mkdir((top_ + "/user").c_str(), 0700);
        if (::chown((top_ + "/user").c_str(), 65534, 65534) != 0) {
            throw std::runtime_error(std::string("chown: ") + std::strerror(errno));
        }
    }
    ~StateHomes() { ostrabel::test::RunProgram({"/bin/rm", "-rf", top_}); }
    std::string of(bool asUser) const { return "XDG_STATE_HOME=" + top_ + (asUser ? "/user" : "/root"); }

private:
    std::string top_;
};

std::string StateHome(bool asUser) {
    static const StateHomes homes;
    return homes.of(asUser);
}

}  // namespace

std::vector<std::string> ToolEnvironment(bool asUser) { return {StateHome(asUser)}; }

namespace {

// `whileRunning`, when given, runs on a thread of its own with the tool's
// process id while the tool's output is read.
ToolRun Spawn(const std::vector<std::string>& argv, const std::string& stdinPath, Terminal* errors = nullptr,
              const std::function<void(pid_t)>& whileRunning = {}, bool asUser = false) {
    ostrabel::test::SpawnOptions options;
    options.environment = ToolEnvironment(asUser);
    options.input = ostrabel::test::Stream::File;
    options.inputPath = stdinPath;
    options.errors = errors != nullptr ? ostrabel::test::Stream::File : ostrabel::test::Stream::Pipe;
    if (errors != nullptr) {
        options.errorsPath = errors->path();
    }
    ostrabel::test::ChildProcess child(argv, options);
    ToolRun run;
    std::thread watcher;
    if (whileRunning) {
        watcher = std::thread([&, pid = child.pid()] { whileRunning(pid); });
    }
    child.ReadToEnd(&run.out, errors != nullptr ? nullptr : &run.err);
    if (watcher.joinable()) {
        watcher.join();
    }
    rusage usage{};
    run.exitCode = child.Wait(&usage);
    run.maxResidentKiB = usage.ru_maxrss;
    return run;
}

}  // namespace

std::string ToolPath() {
    // Another build of the tool, to show that a fault test fails against it.
    const char* other = std::getenv("OSTRABEL_TEST_TOOL");
    return other != nullptr && *other != '\0' ? other : OSTRABEL_TOOL_PATH;
}

ToolRun RunTool(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args,
                const std::string& stdinPath) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    lan.RunIn(lan.pcNamespace(), [&] {
        ostrabel::test::RequireTestNamespace();
        run = Spawn(argv, stdinPath);
    });
    return run;
}

ToolRun RunToolAsUser(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args) {
    // setpriv changes the user and drops every capability before it starts
    // the tool, which then has what any user of the PC has.
    std::vector<std::string> argv = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--", ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    lan.RunIn(lan.pcNamespace(), [&] {
        ostrabel::test::RequireTestNamespace();
        run = Spawn(argv, "/dev/null", nullptr, {}, true);
    });
    return run;
}

ToolRun RunToolOnTerminal(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    lan.RunIn(lan.pcNamespace(), [&] {
        ostrabel::test::RequireTestNamespace();
        Terminal terminal;
        run = Spawn(argv, "/dev/null", &terminal);
        run.err = terminal.readAll();
    });
    return run;
}

ToolRun RunToolAndSignal(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args,
                         const std::function<bool()>& ready, int signal, bool onTerminal) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    // Once `ready` holds, the signal; the tool has not been waited for yet,
    // so its process id is still its own.
    const auto sendWhenReady = [&](pid_t pid) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, signal);
    };
    ToolRun run;
    lan.RunIn(lan.pcNamespace(), [&] {
        ostrabel::test::RequireTestNamespace();
        if (onTerminal) {
            Terminal terminal;
            run = Spawn(argv, "/dev/null", &terminal, sendWhenReady);
            run.err = terminal.readAll();
        } else {
            run = Spawn(argv, "/dev/null", nullptr, sendWhenReady);
        }
    });
    return run;
}

std::vector<std::string> ScreenLines(const std::string& written) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = written.find('\n'); end != std::string::npos; end = written.find('\n', start)) {
        lines.push_back(LastScreenLine(written.substr(start, end - start)));
        start = end + 1;
    }
    lines.push_back(LastScreenLine(written.substr(start)));
    return lines;
}

std::string LastScreenLine(const std::string& written) {
    std::string line;
    std::size_t column = 0;
    for (const char c : written) {
        if (c == '\n') {
            line.clear();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            if (column < line.size()) {
                line[column] = c;
            } else {
                line.push_back(c);
            }
            ++column;
        }
    }
    return line;
}

std::string Show(const ToolRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

PlanFile::PlanFile(const std::string& text) {
    char pattern[] = "/tmp/ostrabel-plan-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    path_ = dir_ + "/plan.csv";
    std::ofstream(path_, std::ios::binary) << text;
}

PlanFile::~PlanFile() {
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
}

}  // namespace ostrabel::cli::test
