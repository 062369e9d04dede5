#include "wine_lan.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "wire/wire.h"

namespace ostrabel::wintest {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::mutex g_mutex;
std::vector<Discovered> g_discovered;

}  // namespace

// The stack pointer at the probe's entry, read by the collector right after
// (on the same thread: the receive thread calls one callback at a time).
extern "C" std::uint32_t g_probeEsp;
std::uint32_t g_probeEsp = 0;

extern "C" void OSTRABEL_CALL CollectDiscovery(const DatagramRecord* record, std::int32_t size) {
    Discovered d{};
    std::memcpy(&d.record, record, sizeof d.record);
    d.size = size;
    d.entryEsp = g_probeEsp;
    std::lock_guard lock(g_mutex);
    g_discovered.push_back(d);
}

#if defined(__i386__)
// EspProbeCallback: note %esp, then jump to the collector, which finds the
// same frame (return address, record, size) and removes the two arguments.
asm(".text\n"
    ".globl _EspProbeCallback@8\n"
    "_EspProbeCallback@8:\n"
    "    movl %esp, _g_probeEsp\n"
    "    jmp _CollectDiscovery@8\n");

// int32_t MeasuredCall(void* function, int32_t count, const int32_t* arguments,
//                      int32_t* difference), cdecl.
asm(".text\n"
    ".globl _MeasuredCall\n"
    "_MeasuredCall:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %ecx\n"
    "    movl 16(%ebp), %esi\n"
    "    movl %esp, %edi\n"  // before the arguments
    "1:  testl %ecx, %ecx\n"
    "    jz 2f\n"
    "    decl %ecx\n"
    "    pushl (%esi,%ecx,4)\n"  // last argument first
    "    jmp 1b\n"
    "2:  call *8(%ebp)\n"
    "    movl %esp, %ecx\n"
    "    subl %edi, %ecx\n"  // 0 when the callee removed its arguments
    "    movl %edi, %esp\n"
    "    movl 20(%ebp), %edx\n"
    "    movl %ecx, (%edx)\n"
    "    popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    ret\n");
extern "C" std::int32_t MeasuredCall(void* function, std::int32_t count, const std::int32_t* arguments,
                                     std::int32_t* difference);

std::int32_t CallMeasuringStack(void* function, const std::vector<std::int32_t>& arguments,
                                std::int32_t& stackDifference) {
    return MeasuredCall(function, static_cast<std::int32_t>(arguments.size()), arguments.data(), &stackDifference);
}
#else
// x86-64 has one calling convention, in which the caller removes what it
// put on the stack; there is no stdcall to check, and the probe is a plain
// callback that notes no stack pointer.
extern "C" void OSTRABEL_CALL EspProbeCallback(const DatagramRecord* record, std::int32_t size) {
    CollectDiscovery(record, size);
}
#endif

void Discoveries::Clear() {
    std::lock_guard lock(g_mutex);
    g_discovered.clear();
}

std::vector<Discovered> Discoveries::All() {
    std::lock_guard lock(g_mutex);
    return g_discovered;
}

std::size_t Discoveries::Count() {
    std::lock_guard lock(g_mutex);
    return g_discovered.size();
}

namespace {

// What this host's adapters hold: whether the LAN's PC address is among
// them, and the last address outside the loopback and test ranges.
struct HostAddresses {
    bool pcFound = false;
    std::string stranger;
};

HostAddresses ReadHostAddresses(const std::string& pc) {
    HostAddresses found;
    std::vector<unsigned char> buffer(64 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    if (::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                               reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size) != NO_ERROR) {
        return found;
    }
    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            sockaddr_in in{};
            std::memcpy(&in, u->Address.lpSockaddr, sizeof in);
            const auto* b = reinterpret_cast<const unsigned char*>(&in.sin_addr.s_addr);
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            const bool testRange = b[0] == 198 && (b[1] == 18 || b[1] == 19);
            if (b[0] != 127 && !testRange) {
                found.stranger = text;
            }
            found.pcFound = found.pcFound || pc == text;
        }
    }
    return found;
}

}  // namespace

void RequireTestHost() {
    const std::string pc = PcAddress();
    // A freshly copied Wine prefix starts its network driver alongside the
    // program; on a busy machine the adapter list comes back empty, or without
    // the LAN's card, for a while.  So the list is read again until the PC's
    // address shows, for a bounded time; an address outside the test ranges
    // fails at once.
    const DWORD deadline = ::GetTickCount() + 30000;
    HostAddresses found = ReadHostAddresses(pc);
    while (!pc.empty() && !found.pcFound && found.stranger.empty() &&
           static_cast<LONG>(deadline - ::GetTickCount()) > 0) {
        ::Sleep(100);
        found = ReadHostAddresses(pc);
    }
    if (pc.empty() || !found.pcFound || !found.stranger.empty()) {
        std::fprintf(stderr,
                     "This test binds UDP port 5002 and broadcasts; it runs only in the PC host "
                     "of a virtual LAN made by tests/windows/wine-lan (PC address '%s' %s%s%s).\n",
                     pc.c_str(), found.pcFound ? "present" : "absent",
                     found.stranger.empty() ? "" : ", foreign address ", found.stranger.c_str());
        std::exit(3);
    }
}

std::string PcAddress() { return Environment("OSTRABEL_LAN_PC_ADDRESS"); }

int TerminalCount() { return std::atoi(Environment("OSTRABEL_LAN_TERMINALS").c_str()); }

int LanCount() { return Environment("OSTRABEL_LAN_LANS") == "2" ? 2 : 1; }

std::string PcAddress(int lan) { return lan == 2 ? Environment("OSTRABEL_LAN_PC_ADDRESS2") : PcAddress(); }

std::string TerminalAddress(int terminal) {
    const int perLan = TerminalCount();
    if (LanCount() == 2 && terminal > perLan) {
        return "198.19.1." + std::to_string(terminal - perLan);
    }
    return "198.18.1." + std::to_string(terminal);
}

Bytes TerminalMac(int terminal) {
    return {
        0x02, 0x4F, 0x53, 0x00, static_cast<std::uint8_t>(terminal >> 8), static_cast<std::uint8_t>(terminal & 0xFF)};
}

std::string TerminalMacText(int terminal) {
    wire::Mac mac{};
    const Bytes bytes = TerminalMac(terminal);
    std::copy_n(bytes.begin(), mac.size(), mac.begin());
    return wire::FormatMac(mac);
}

std::vector<TerminalEvent> TerminalEvents() {
    std::ifstream in(Environment("OSTRABEL_TERMINAL_EVENTS"), std::ios::binary);
    std::vector<TerminalEvent> events;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.back() != '}') {
            continue;  // a line still being written
        }
        events.push_back(test::ParseTerminalEvent(line));
    }
    return events;
}

std::vector<TerminalEvent> NamedEvents(const std::string& event, int terminal) {
    std::vector<TerminalEvent> out;
    for (auto& e : TerminalEvents()) {
        if (e.event == event && (terminal == 0 || e.terminal == terminal)) {
            out.push_back(e);
        }
    }
    return out;
}

Bytes SetServerData(const Bytes& mac) {
    wire::Mac fields{};
    std::copy_n(mac.begin(), std::min(mac.size(), fields.size()), fields.begin());
    const auto data = wire::BuildServerAddressData({5020, "198.18.0.10", fields});
    return Bytes(data.begin(), data.end());
}

PortHolder::PortHolder() : socket_(INVALID_SOCKET) {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = ::htons(kLinkPort);
    holds_ = socket_ != INVALID_SOCKET && ::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

void PortHolder::Release() {
    if (socket_ != INVALID_SOCKET) {
        ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    holds_ = false;
    if (started_) {
        ::WSACleanup();
        started_ = false;
    }
}

std::vector<std::string> FlooderAddresses() {
    std::vector<std::string> addresses;
    std::stringstream list(Environment("OSTRABEL_LAN_FLOODERS"));
    for (std::string address; std::getline(list, address, ',');) {
        if (!address.empty()) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

namespace {

// The flood hosts take their requests on this port, beside the link's.
constexpr std::uint16_t kFloodControlPort = 5003;

}  // namespace

HostileFlood::HostileFlood(const std::string& kind, long perSecond, std::chrono::milliseconds limit,
                           const std::string& more)
    : socket_(INVALID_SOCKET) {
    static int floods = 0;
    id_ = std::to_string(::GetCurrentProcessId()) + "." + std::to_string(++floods);
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return;
    }
    socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (socket_ == INVALID_SOCKET) {
        return;
    }
    const DWORD timeout = 200;
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    started_ = Ask("start " + id_ + " " + kind + " " + std::to_string(perSecond) + " " + std::to_string(limit.count()) +
                       (more.empty() ? std::string() : " " + more),
                   "started " + id_);
}

HostileFlood::~HostileFlood() {
    if (socket_ != INVALID_SOCKET) {
        Ask("stop " + id_, "stopped " + id_);
        ::closesocket(socket_);
    }
    ::WSACleanup();
}

bool HostileFlood::Ask(const std::string& request, const std::string& answer) {
    // Only the flood hosts of this LAN, which lie in the test range that
    // RequireTestHost has checked this host for.
    std::vector<std::string> waiting = FlooderAddresses();
    for (const std::string& host : waiting) {
        if (host.rfind("198.18.", 0) != 0 && host.rfind("198.19.", 0) != 0) {
            return false;
        }
    }
    const DWORD deadline = ::GetTickCount() + 10000;
    while (!waiting.empty() && static_cast<LONG>(deadline - ::GetTickCount()) > 0) {
        for (const std::string& host : waiting) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = ::htons(kFloodControlPort);
            ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
            ::sendto(socket_, request.data(), static_cast<int>(request.size()), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        // The answers to this round of requests, until the receive times out.
        for (;;) {
            char buffer[256];
            sockaddr_in from{};
            int fromSize = sizeof from;
            const int n = ::recvfrom(socket_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            if (n <= 0) {
                break;
            }
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            if (std::string(buffer, static_cast<std::size_t>(n)).rfind(answer, 0) == 0) {
                waiting.erase(std::remove(waiting.begin(), waiting.end(), std::string(text)), waiting.end());
            }
        }
    }
    return waiting.empty();
}

std::string ProgramFolder() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of("\\/") + 1);
}

}  // namespace ostrabel::wintest
