#include "virtual_lan.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace ostrabel::test {
namespace {

std::mutex g_mutex;
std::set<ino_t> g_ownNamespaces;  // namespaces that this process made

ino_t InodeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

// The namespace in which the process started: the machine's own, as far as
// this process can tell.
const ino_t g_startNamespace = InodeOf("/proc/self/ns/net");
const int g_startNamespaceFd = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);

[[noreturn]] void Refuse(const std::string& why) {
    std::fprintf(stderr,
                 "refusing to send: %s.\n"
                 "Tests bind port 5002 and broadcast only inside the network namespaces of a\n"
                 "VirtualLan that they made themselves, never in the machine's own.\n",
                 why.c_str());
    std::fflush(stderr);
    std::abort();
}

// Runs scripts/vlan with `passFd` open in it as descriptor kPassedFd and
// its standard output read into `output`; returns its exit status.
int RunPassing(const std::vector<std::string>& argv, std::string* output, int passFd) {
    SpawnOptions options;
    options.input = Stream::Inherit;
    options.passFd = passFd;
    ChildProcess child(argv, options);
    child.ReadToEnd(output);
    return child.Wait();
}

// A close-on-exec copy of `fd` numbered above kPassedFd; `fd` is closed.
int Dup(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, kPassedFd + 1);
    const int error = errno;
    ::close(fd);
    if (copy < 0) {
        throw std::runtime_error("fcntl: " + std::string(std::strerror(error)));
    }
    return copy;
}

}  // namespace

ino_t CurrentNamespaceInode() { return InodeOf("/proc/thread-self/ns/net"); }

void RequireTestNamespace() {
    const ino_t here = CurrentNamespaceInode();
    if (here == 0) {
        Refuse("the network namespace of this thread cannot be read");
    }
    const ino_t init = InodeOf("/proc/1/ns/net");  // unreadable in some sandboxes
    if (here == g_startNamespace || (init != 0 && here == init)) {
        Refuse("this thread is in the machine's own network namespace");
    }
    std::lock_guard lock(g_mutex);
    if (g_ownNamespaces.count(here) == 0) {
        Refuse("this thread is in a network namespace that this test did not make");
    }
}

std::string VirtualLan::script() { return std::string(OSTRABEL_SOURCE_DIR) + "/scripts/vlan"; }

VirtualLan::VirtualLan(int terminals) : VirtualLan(LanLayout{.terminals = terminals}) {}

VirtualLan::VirtualLan(LanLayout layout) : layout_(layout) {
    // The guard of the LAN reads the pipe's read end; the write end stays in
    // this process alone (close-on-exec), so the guard sees its end the moment
    // this process is gone, however it went.
    int guardPipe[2] = {-1, -1};
    if (::pipe2(guardPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    }
    guardFd_ = guardPipe[1];
    int guardRead = -1;
    try {
        guardRead = Dup(guardPipe[0]);
    } catch (...) {
        ::close(guardFd_);
        throw;
    }
    std::vector<std::string> argv{script(),      "up",
                                  "--guard-fd",  std::to_string(kPassedFd),
                                  "--terminals", std::to_string(layout.terminals),
                                  "--crowd",     std::to_string(layout.crowd),
                                  "--lans",      std::to_string(layout.lans)};
    if (!layout.id.empty()) {
        argv.insert(argv.end(), {"--id", layout.id});
    }
    std::string description;
    int status = 0;
    try {
        status = RunPassing(argv, &description, guardRead);
    } catch (...) {
        ::close(guardRead);
        ::close(guardFd_);
        throw;
    }
    ::close(guardRead);
    if (status != 0) {
        ::close(guardFd_);  // the guard removes whatever was made
        throw std::runtime_error("scripts/vlan up failed (tests need root and iproute2)");
    }
    std::istringstream lines(description);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("VLAN_ID=", 0) == 0) {
            id_ = line.substr(8);
        }
    }
    if (id_.empty()) {
        ::close(guardFd_);
        throw std::runtime_error("scripts/vlan up printed no VLAN_ID");
    }
    std::lock_guard lock(g_mutex);
    for (const auto& name : namespaces()) {
        g_ownNamespaces.insert(InodeOf(("/run/netns/" + name).c_str()));
    }
    g_ownNamespaces.erase(0);
}

std::vector<std::string> VirtualLan::namespaces() const {
    std::vector<std::string> names{pcNamespace()};
    for (int lan = 1; lan <= layout_.lans; ++lan) {
        for (int i = 1; i <= layout_.terminals; ++i) {
            names.push_back(terminalNamespace(i, lan));
        }
        if (layout_.crowd > 0) {
            names.push_back(crowdNamespace(lan));
        }
    }
    return names;
}

VirtualLan::~VirtualLan() {
    // A thread that is still inside the LAN goes home first, so that nothing
    // of this process keeps the LAN's namespaces alive.
    const ino_t here = CurrentNamespaceInode();
    {
        std::lock_guard lock(g_mutex);
        for (const auto& name : namespaces()) {
            g_ownNamespaces.erase(InodeOf(("/run/netns/" + name).c_str()));
        }
    }
    if (here != g_startNamespace && g_startNamespaceFd >= 0) {
        ::setns(g_startNamespaceFd, CLONE_NEWNET);
    }
    RunProgram({script(), "down", id_});
    // The LAN is gone; the guard sees the end of its pipe and ends as well.
    ::close(guardFd_);
}

void VirtualLan::Enter(const std::string& name) const {
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
        const std::string why = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot enter network namespace " + name + ": " + why);
    }
    ::close(fd);
    RequireTestNamespace();
}

void VirtualLan::EnterPc() const { Enter(pcNamespace()); }

void VirtualLan::RunIn(const std::string& name, const std::function<void()>& body) const {
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            Enter(name);
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace ostrabel::test
