#include "link_test_support.h"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "frame.h"

namespace ostrabel::test {

VirtualLan& Lan(int terminals) {
    static std::unique_ptr<VirtualLan> lan;
    if (!lan) {
        lan = std::make_unique<VirtualLan>(terminals);
        lan->enterPc();
    }
    return *lan;
}

Peer::Peer(const std::string& host, std::uint16_t port, const std::string& address) {
    Lan().runIn(host, [&] {
        RequireTestNamespace();
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd_ < 0) {
            throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
        }
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            throw std::runtime_error("bind " + address + ":" + std::to_string(port) + " in " + host +
                                     ": " + std::strerror(errno));
        }
    });
}

Peer::~Peer() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void Peer::SendTo(const std::string& address, std::uint16_t port, const Bytes& bytes) const {
    RequireTestNamespace();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        throw std::runtime_error("sendto " + address + ": " + std::strerror(errno));
    }
}

std::optional<Datagram> Peer::Receive(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    Datagram d;
    d.bytes.resize(65536);
    sockaddr_in from{};
    iovec io{d.bytes.data(), d.bytes.size()};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) {
        return std::nullopt;
    }
    d.bytes.resize(static_cast<std::size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    d.from = text;
    d.fromPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
            d.destination = text;
        }
    }
    return d;
}

std::vector<Datagram> Peer::ReceiveAll(std::chrono::milliseconds quiet) const {
    std::vector<Datagram> all;
    while (auto d = Receive(quiet)) {
        all.push_back(std::move(*d));
    }
    return all;
}

Bytes Frame(std::uint8_t command, const Bytes& data) { return frame::BuildFrame(command, data); }

Bytes Reply(std::uint8_t command, std::uint8_t status, const Bytes& result) {
    Bytes data{status};
    data.insert(data.end(), result.begin(), result.end());
    return Frame(command, data);
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        text += digits;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

Bytes RecordBytes(const DatagramRecord& record) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

namespace {

std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<DatagramRecord> g_records;
std::vector<std::int32_t> g_sizes;
std::chrono::microseconds g_delay{0};

}  // namespace

void OSTRABEL_CALL Discoveries::Callback(const DatagramRecord* record, std::int32_t size) {
    std::chrono::microseconds delay;
    {
        std::lock_guard lock(g_mutex);
        g_records.push_back(*record);
        g_sizes.push_back(size);
        delay = g_delay;
    }
    g_arrived.notify_all();
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
}

void Discoveries::Clear() {
    std::lock_guard lock(g_mutex);
    g_records.clear();
    g_sizes.clear();
}

std::vector<DatagramRecord> Discoveries::Records() {
    std::lock_guard lock(g_mutex);
    return g_records;
}

std::vector<std::int32_t> Discoveries::Sizes() {
    std::lock_guard lock(g_mutex);
    return g_sizes;
}

bool Discoveries::WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    return g_arrived.wait_for(lock, timeout, [&] { return g_records.size() >= count; });
}

void Discoveries::SetDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(g_mutex);
    g_delay = delay;
}

void RunLoopFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    GMainContext* context = g_main_context_default();
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        GSource* wake = g_timeout_source_new(static_cast<guint>(std::max<long>(left.count(), 1)));
        g_source_set_callback(wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
}

}  // namespace ostrabel::test
