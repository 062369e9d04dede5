// A virtual LAN goes with the process that made it, however that process
// dies: killed with SIGKILL once its LAN is up, or while the LAN is still
// being built, it leaves no namespace and no process of the LAN behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "virtual_lan.h"

namespace ostrabel::test {
namespace {

std::string FreshId() {
    std::random_device random;
    char id[10];
    std::snprintf(id, sizeof id, "ob%06x", random() & 0xffffffu);
    return id;
}

// The namespaces of LAN `id` that exist now.
int NamespacesOf(const std::string& id) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        count += entry.path().filename().string().rfind(id + "-", 0) == 0 ? 1 : 0;
    }
    return count;
}

// Processes other than this one whose command line names LAN `id`: the
// script building it, its guard, a helper inside one of its namespaces.
int ProcessesOf(const std::string& id) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) {
            continue;
        }
        // A process may end while it is read; what was read of it counts.
        std::string cmdline;
        const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
                cmdline.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        }
        count += cmdline.find(id) != std::string::npos ? 1 : 0;
    }
    return count;
}

enum class KillWhen { Up, Building };

struct Case {
    const char* name;
    int terminals;
    KillWhen when;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name << ", " << c.terminals << " terminals"; }

class LanOwner : public testing::TestWithParam<Case> {};

TEST_P(LanOwner, KilledWithSigkillLeavesNothingOfItsLan) {
    const Case& c = GetParam();
    const std::string id = FreshId();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        try {
            VirtualLan lan(LanLayout{.terminals = c.terminals, .id = id});
            (void)!::write(ready[1], "1", 1);
            ::pause();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        ::_exit(1);
    }
    ::close(ready[1]);

    using Clock = std::chrono::steady_clock;
    if (c.when == KillWhen::Up) {
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child made no LAN";
        ASSERT_GT(NamespacesOf(id), c.terminals);
    } else {
        // The namespaces are made first, all at once; configuring them takes
        // far longer.
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!std::filesystem::exists("/run/netns/" + id + "-sw") && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(std::filesystem::exists("/run/netns/" + id + "-sw")) << "the build never started";
        pollfd built{.fd = ready[0], .events = POLLIN, .revents = 0};
        EXPECT_EQ(::poll(&built, 1, 0), 0) << "the LAN was built before the child could be killed";
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);

    const auto deadline = Clock::now() + std::chrono::seconds(120);
    int namespaces = 0;
    int processes = 0;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        namespaces = NamespacesOf(id);
        processes = ProcessesOf(id);
    } while ((namespaces != 0 || processes != 0) && Clock::now() < deadline);
    EXPECT_EQ(namespaces, 0) << "namespaces of " << id << " outlived their owner";
    EXPECT_EQ(processes, 0) << "processes of " << id << " outlived their owner";
}

INSTANTIATE_TEST_SUITE_P(Lan, LanOwner,
                         testing::Values(Case{"Up", 2, KillWhen::Up}, Case{"Building", 100, KillWhen::Building}),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ostrabel::test
