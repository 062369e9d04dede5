#include "receive_limit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "link_socket.h"

namespace ostrabel::bench {
namespace {

constexpr const char* kReceiveLimit = "/proc/sys/net/core/rmem_max";

// Plain globals, so that a signal handler can put the old value back.
int g_limitFd = -1;
char g_previousLimit[32] = {};
std::size_t g_previousLimitSize = 0;

bool WriteLimit(const char* text, std::size_t size) {
    return ::pwrite(g_limitFd, text, size, 0) == static_cast<ssize_t>(size);
}

int ReadLimit() {
    char text[32] = {};
    const ssize_t got = ::pread(g_limitFd, text, sizeof text - 1, 0);
    return got > 0 ? std::atoi(text) : -1;
}

extern "C" void RestoreLimitAndDie(int signal) {
    WriteLimit(g_previousLimit, g_previousLimitSize);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void OpenLimit() {
    if (g_limitFd >= 0) {
        return;
    }
    g_limitFd = ::open(kReceiveLimit, O_RDWR | O_CLOEXEC);
    if (g_limitFd < 0) {
        throw std::runtime_error(std::string("cannot open ") + kReceiveLimit + ": " + std::strerror(errno));
    }
}

StockReceiveLimit::StockReceiveLimit() {
    const std::string previous = std::to_string(ReadLimit());
    if (previous == "-1" || previous.size() >= sizeof g_previousLimit) {
        throw std::runtime_error(std::string("cannot read ") + kReceiveLimit);
    }
    std::memcpy(g_previousLimit, previous.data(), previous.size());
    g_previousLimitSize = previous.size();
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(s, RestoreLimitAndDie);
    }
    const std::string stock = std::to_string(kStockReceiveBufferLimit);
    if (!WriteLimit(stock.data(), stock.size()) || ReadLimit() != kStockReceiveBufferLimit) {
        Restore();
        throw std::runtime_error(std::string("cannot set ") + kReceiveLimit + ": " + std::strerror(errno));
    }
}

StockReceiveLimit::~StockReceiveLimit() { Restore(); }

void StockReceiveLimit::Restore() {
    WriteLimit(g_previousLimit, g_previousLimitSize);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(s, SIG_DFL);
    }
}

}  // namespace ostrabel::bench
