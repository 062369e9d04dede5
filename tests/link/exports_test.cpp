// The library's outside: exactly twelve exported names, the guard while the
// library is closed, and the version text.  No network is used here.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <cstring>
#include <set>
#include <sstream>

#include "link_test_support.h"
#include "loaded_link.h"

namespace ostrabel::test {
namespace {

std::string LibraryPath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&RecvEdition), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return info.dli_fname;
}

TEST(LinkExports, ExactlyTheTwelveNamesAreExported) {
    const std::string path = LibraryPath();
    ASSERT_NE(path.find("libOstrabel.so"), std::string::npos) << path;
    std::string output;
    ASSERT_EQ(RunProgram({"/usr/bin/nm", "-D", "--defined-only", path}, &output), 0);
    std::set<std::string> exported;
    std::istringstream lines(output);
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        exported.insert(name);
    }
    const std::set<std::string> expected = {
        "CloseDevice", "ConnectTcpTerminal",   "OpenDevice",       "RecvEdition",
        "SendCommand", "SendRealTimeResponse", "SetCommType",      "SetCommandIsWait",
        "SetWaitTime", "StartServerListen",    "StopServerListen", "WriteTcpData",
    };
    EXPECT_EQ(exported, expected) << output;

    // Loaded by path at run time, as the program does, every name resolves.
    const LoadedLink loaded(path);
    EXPECT_TRUE(loaded.ok()) << loaded.problem();
}

TEST(LinkExports, WhileClosedEveryGuardedFunctionReturnsZero) {
    const std::uint8_t data[4] = {1, 2, 3, 4};
    std::uint8_t reply[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    DatagramRecord record{};
    record.length = 4;
    struct Case {
        const char* name;
        std::int32_t result;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before OpenDevice" : "after CloseDevice");
        const std::vector<Case> cases = {
            {"StartServerListen", StartServerListen("127.0.0.1", 5002)},
            {"StopServerListen", StopServerListen()},
            {"ConnectTcpTerminal", ConnectTcpTerminal("198.18.1.1", 5002)},
            {"WriteTcpData", WriteTcpData(data, 4)},
            {"SendRealTimeResponse", SendRealTimeResponse(&record, RECORD_SIZE)},
            {"SendCommand", SendCommand(CmdSetMode, data, 1, reply, 4)},
            {"SetWaitTime", SetWaitTime(100)},
            {"SetCommType", SetCommType(7)},
            {"SetCommandIsWait", SetCommandIsWait(1)},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(c.result, 0) << c.name;
        }
        EXPECT_EQ(reply[0], 0xCC);
        if (round == 0) {
            ASSERT_EQ(OpenDevice(nullptr), 1);
            CloseDevice();
            CloseDevice();
        }
    }
}

TEST(LinkExports, SettingsWhileOpenAndNotListening) {
    ASSERT_EQ(OpenDevice(nullptr), 1);
    EXPECT_EQ(SetCommType(7), 7);
    EXPECT_EQ(SetCommType(-3), -3);
    EXPECT_EQ(SetCommandIsWait(5), 5);
    EXPECT_EQ(SetCommandIsWait(0), 0);
    EXPECT_EQ(SetWaitTime(250), 0) << "no socket yet";
    EXPECT_EQ(ConnectTcpTerminal(nullptr, 5002), 1);
    EXPECT_EQ(StopServerListen(), 0);
    CloseDevice();
}

TEST(LinkExports, RecvEditionNeedsNoOpenLibrary) {
    char buffer[32];
    std::memset(buffer, 0x7F, sizeof buffer);
    EXPECT_EQ(RecvEdition(buffer), 22);
    EXPECT_EQ(std::memcmp(buffer, "Quillomarveth 1.0.0.1\0", 22), 0);
    EXPECT_EQ(buffer[22], 0x7F) << "exactly 22 bytes are written";
}

}  // namespace
}  // namespace ostrabel::test
