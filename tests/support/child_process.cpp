#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ostrabel::test {
namespace {

double Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Close(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A close-on-exec pipe; throws when the system has none to give.
void Pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
}

// The file actions of one start, and the pipes' ends that stay with us.
class Actions {
public:
    Actions() { posix_spawn_file_actions_init(&actions_); }
    ~Actions() {
        posix_spawn_file_actions_destroy(&actions_);
        for (int& fd : theirs_) {
            Close(fd);
        }
    }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;

    posix_spawn_file_actions_t* get() { return &actions_; }

    // A pipe for the program's stream `target`; returns our end.
    int PipeFor(int target, bool theyRead) {
        int fds[2];
        Pipe(fds);
        const int theirEnd = theyRead ? fds[0] : fds[1];
        theirs_.push_back(theirEnd);
        posix_spawn_file_actions_adddup2(&actions_, theirEnd, target);
        return theyRead ? fds[1] : fds[0];
    }
    void Open(int target, const std::string& path, int flags) {
        posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, 0600);
    }
    void Copy(int fd, int target) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }
    // Closes the program's ends once it has been started.
    void Started() {
        for (int& fd : theirs_) {
            Close(fd);
        }
    }

private:
    posix_spawn_file_actions_t actions_;
    std::vector<int> theirs_;
};

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) {
        throw std::runtime_error("no program to start");
    }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    // A variable given for the child takes the place of ours of that name:
    // the system's lookup would find ours first.
    const auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view name = nameOf(*e);
        if (std::none_of(options.environment.begin(), options.environment.end(),
                         [&](const std::string& given) { return nameOf(given) == name; })) {
            envText.emplace_back(*e);
        }
    }
    envText.insert(envText.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> env;
    for (auto& e : envText) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);

    Actions actions;
    try {
        if (options.input == Stream::Pipe) {
            input_ = actions.PipeFor(STDIN_FILENO, true);
        } else if (options.input == Stream::File) {
            actions.Open(STDIN_FILENO, options.inputPath, O_RDONLY);
        }
        if (options.output == Stream::Pipe) {
            output_ = actions.PipeFor(STDOUT_FILENO, false);
        } else if (options.output == Stream::File) {
            actions.Open(STDOUT_FILENO, options.outputPath, O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (options.errors == Stream::Pipe) {
            errors_ = actions.PipeFor(STDERR_FILENO, false);
        } else if (options.errors == Stream::File) {
            actions.Open(STDERR_FILENO, options.errorsPath, O_WRONLY | O_CREAT | O_TRUNC);
        } else if (options.errors == Stream::SameAsOutput) {
            actions.Copy(STDOUT_FILENO, STDERR_FILENO);
        }
        if (options.passFd >= 0) {
            // passFd is above kPassedFd, so that dup2 really copies it and
            // the copy loses close-on-exec.
            actions.Copy(options.passFd, kPassedFd);
        }
    } catch (...) {
        Close(input_);
        Close(output_);
        Close(errors_);
        throw;
    }
    startedAt_ = Now();
    const int rc = ::posix_spawn(&pid_, args[0], actions.get(), nullptr, args.data(), env.data());
    actions.Started();
    if (rc != 0) {
        pid_ = -1;
        ended_ = true;
        Close(input_);
        Close(output_);
        Close(errors_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) {
        try {
            Finish(std::chrono::milliseconds(5000));
        } catch (...) {
        }
    }
    Close(input_);
    Close(output_);
    Close(errors_);
}

void ChildProcess::Send(const std::string& line) {
    const std::string text = line + "\n";
    if (input_ < 0 || ::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("the program does not take input any more");
    }
}

void ChildProcess::CloseInput() { Close(input_); }

void ChildProcess::closeOutput() {
    Close(output_);
    buffered_.clear();
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || output_ < 0) {
            return std::nullopt;
        }
        pollfd watch{output_, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char chunk[512];
        const ssize_t n = ::read(output_, chunk, sizeof chunk);
        if (n <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::Expect(const std::string& word, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string said;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto line = ReadLine(std::max(left, std::chrono::milliseconds(0)));
        if (!line) {
            throw std::runtime_error("the program did not say '" + word + "' in time" +
                                     (said.empty() ? "" : "; it said: " + said));
        }
        if (line->rfind(word + " ", 0) == 0 || *line == word) {
            return *line;
        }
        said += (said.empty() ? "" : " / ") + *line;
    }
}

void ChildProcess::ReadToEnd(std::string* output, std::string* errors) {
    pollfd fds[2] = {{output_, POLLIN, 0}, {errors_, POLLIN, 0}};
    std::string* sinks[2] = {output, errors};
    if (output != nullptr) {
        output->append(buffered_);
        buffered_.clear();
    }
    int open = (output_ >= 0 ? 1 : 0) + (errors_ >= 0 ? 1 : 0);
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (sinks[i] != nullptr) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                }
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    Close(output_);
    Close(errors_);
}

int ChildProcess::Ended(int status) {
    ended_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitStatus_;
}

std::optional<int> ChildProcess::Exited() {
    if (ended_) {
        return exitStatus_;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        return Ended(status);
    }
    return std::nullopt;
}

int ChildProcess::Wait(rusage* usage) {
    if (ended_) {
        return exitStatus_;
    }
    CloseInput();
    int status = 0;
    rusage used{};
    while (::wait4(pid_, &status, 0, &used) < 0 && errno == EINTR) {
    }
    if (usage != nullptr) {
        *usage = used;
    }
    return Ended(status);
}

int ChildProcess::Terminate() {
    if (!ended_) {
        ::kill(pid_, SIGTERM);
    }
    return Finish(std::chrono::milliseconds(5000));
}

int ChildProcess::Finish(std::chrono::milliseconds timeout) {
    if (ended_) {
        return exitStatus_;
    }
    CloseInput();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Ended(status);
}

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
    SpawnOptions options;
    options.input = Stream::Inherit;
    options.output = output != nullptr ? Stream::Pipe : Stream::Inherit;
    ChildProcess child(argv, options);
    child.ReadToEnd(output);
    return child.Wait();
}

std::string BesideThisProgram(const std::string& relative) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        throw std::runtime_error("cannot find this program's own path");
    }
    std::string dir = self;
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash);
    return dir + "/" + relative;
}

}  // namespace ostrabel::test
