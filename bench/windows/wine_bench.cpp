// The Windows build's discovery and reply wait, measured under Wine in the PC
// host of a virtual LAN (bench/windows/wine-bench makes it).  Prints one line
// of figures per measurement:
//   win_bench discovery SEARCHES WAIT_MS   "search found=N ms_to_last=T"
//   win_bench wait WAITS                   "wait wall_s=W process_cpu_s=P server_cpu_s=S status=80"
// The wineserver does the program's socket and message work, so its CPU
// time counts too; wine-bench gives its process id in OSTRABEL_WINESERVER_PID
// and the program reads its times from /proc through Wine's Z: drive.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "ostrabel/ostrabel.h"
#include "wine_lan.h"

namespace {

using Clock = std::chrono::steady_clock;
using ostrabel::owner_loop::RunFor;

const std::uint8_t kSearch[] = {0x55, 0x55, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x78, 0x79};

std::mutex g_mutex;
std::set<std::string> g_found;
Clock::time_point g_lastAnswer;

void OSTRABEL_CALL OnAnswer(const DatagramRecord* record, std::int32_t) {
    const std::string address(record->address, strnlen(record->address, RECORD_ADDRESS_SIZE));
    std::lock_guard lock(g_mutex);
    if (g_found.insert(address).second) {
        g_lastAnswer = Clock::now();
    }
}

double FileTimeSeconds(const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

// utime + stime of the wineserver, in seconds; -1 when unknown.
double ServerCpuSeconds() {
    const char* pid = std::getenv("OSTRABEL_WINESERVER_PID");
    if (pid == nullptr) {
        return -1;
    }
    std::ifstream in(std::string("Z:\\proc\\") + pid + "\\stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::atof(field.c_str());
        }
        if (i == 15) {
            stime = std::atof(field.c_str());
            break;
        }
    }
    return (utime + stime) / 100.0;  // USER_HZ
}

int Discovery(int searches, int waitMs) {
    ConnectTcpTerminal("0.0.0.0", 5002);
    for (int i = 0; i < searches; ++i) {
        {
            std::lock_guard lock(g_mutex);
            g_found.clear();
        }
        const auto sent = Clock::now();
        if (WriteTcpData(kSearch, sizeof kSearch) == 0) {
            std::fprintf(stderr, "the search was not handed over\n");
            return 1;
        }
        RunFor(std::chrono::milliseconds(waitMs));
        std::lock_guard lock(g_mutex);
        const double toLast =
            g_found.empty() ? 0 : std::chrono::duration<double, std::milli>(g_lastAnswer - sent).count();
        std::printf("search found=%zu ms_to_last=%.1f\n", g_found.size(), toLast);
        std::fflush(stdout);
        RunFor(std::chrono::milliseconds(200));
    }
    return 0;
}

int Wait(int waits) {
    // The terminals hear no commands: every wait runs its full 5 s.
    ConnectTcpTerminal("198.18.1.1", 5002);
    const std::uint8_t mode = 0;
    for (int i = 0; i < waits; ++i) {
        const double process0 = ProcessCpuSeconds();
        const double server0 = ServerCpuSeconds();
        const auto wall0 = Clock::now();
        const int status = SendCommand(CmdSetMode, &mode, 1, nullptr, 0);
        const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
        const double server1 = ServerCpuSeconds();
        std::printf("wait wall_s=%.3f process_cpu_s=%.3f server_cpu_s=%.3f status=%d\n", wall,
                    ProcessCpuSeconds() - process0, server0 < 0 ? -1.0 : server1 - server0, status);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: win_bench discovery SEARCHES WAIT_MS | wait WAITS\n");
        return 2;
    }
    ostrabel::wintest::RequireTestHost();
    if (OpenDevice(&OnAnswer) != 1 || StartServerListen("127.0.0.1", 5002) != 1) {
        std::fprintf(stderr, "the link did not start\n");
        return 1;
    }
    const std::string what = argv[1];
    int result = 2;
    if (what == "discovery" && argc >= 4) {
        result = Discovery(std::atoi(argv[2]), std::atoi(argv[3]));
    } else if (what == "wait") {
        result = Wait(std::atoi(argv[2]));
    }
    StopServerListen();
    CloseDevice();
    return result;
}
