#include "fault_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ostrabel::test {
namespace {

int CountEntries(const char* directory) {
    int count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

}  // namespace

int ThreadCount() { return CountEntries("/proc/self/task"); }
int DescriptorCount() { return CountEntries("/proc/self/fd"); }

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

RawSender::RawSender(const VirtualLan& lan, int terminal, std::uint16_t port) {
    lan.runIn(lan.terminalNamespace(terminal), [&] {
        RequireTestNamespace();
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd_ < 0) {
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("bind port " + std::to_string(port) + ": " + std::strerror(errno));
        }
        // The datagram sent to the PC's address.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5002);
        ::inet_pton(AF_INET, lan.pcAddress().c_str(), &to.sin_addr);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
        }
    });
}

RawSender::~RawSender() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawSender::Send(const Bytes& datagram) const {
    // The socket was made inside the LAN and is connected to the PC host:
    // nothing it sends can leave the LAN.
    return ::send(fd_, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size());
}

Flood::Flood(const RawSender& sender, std::vector<Bytes> datagrams, long perSecond, long total,
             std::chrono::milliseconds limit) {
    thread_ = std::thread([this, &sender, datagrams = std::move(datagrams), perSecond, total, limit] {
        const auto start = Clock::now();
        std::size_t next = 0;
        long sent = 0;
        while (sent < total && Clock::now() - start < limit) {
            // Where the schedule says we should be by now.
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            const long due = std::min<long>(total, static_cast<long>(elapsed.count() * perSecond / 1000000) + 1);
            while (sent < due) {
                sender.Send(datagrams[next]);
                next = (next + 1) % datagrams.size();
                ++sent;
            }
            sent_ = sent;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        sent_ = sent;
        running_ = false;
    });
}

Flood::~Flood() { Join(); }

void Flood::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace ostrabel::test
