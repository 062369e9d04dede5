// Binding the link library by name, against small stand-in libraries that
// each lack one export, and where the program looks for the library.
#include <gtest/gtest.h>

#include <string>

#include "dll_call.h"
#include "link_loader.h"
#include "loaded_link.h"

namespace ostrabel::config {
namespace {

using test::IsLoaded;

// The entry points in the order in which LoadFunctions resolves them.
std::vector<bool> Resolved(const TDllCall& call) {
    return {call.RecvEdition != nullptr,        call.OpenDevice != nullptr,           call.CloseDevice != nullptr,
            call.ConnectTcpTerminal != nullptr, call.WriteTcpData != nullptr,         call.StartServerListen != nullptr,
            call.StopServerListen != nullptr,   call.SendRealTimeResponse != nullptr, call.SendCommand != nullptr,
            call.SetWaitTime != nullptr,        call.SetCommType != nullptr,          call.SetCommandIsWait != nullptr};
}

TEST(LoadFunctions, ResolvesAllTwelve) {
    ASSERT_FALSE(IsLoaded(FAKE_LINK_FULL));
    TDllCall call;
    call.FLibHandle = platform::LoadLibraryAt(FAKE_LINK_FULL);
    ASSERT_NE(call.FLibHandle, nullptr);
    EXPECT_TRUE(call.LoadFunctions());
    EXPECT_EQ(Resolved(call), std::vector<bool>(12, true));
    EXPECT_EQ(call.missingExport, nullptr);
    char version[22] = {};
    EXPECT_EQ(call.RecvEdition(version), 22);
    EXPECT_EQ(call.SetCommType(7), 7);
    platform::UnloadLibrary(call.FLibHandle);
    EXPECT_FALSE(IsLoaded(FAKE_LINK_FULL));
}

TEST(LoadFunctions, ALaterMissingExportLeavesTheLibraryLoaded) {
    TDllCall call;
    call.FLibHandle = platform::LoadLibraryAt(FAKE_LINK_NO_SET_COMMAND_IS_WAIT);
    ASSERT_NE(call.FLibHandle, nullptr);
    EXPECT_FALSE(call.LoadFunctions());
    std::vector<bool> expected(12, true);
    expected[11] = false;
    EXPECT_EQ(Resolved(call), expected);
    EXPECT_STREQ(call.missingExport, "SetCommandIsWait");
    EXPECT_FALSE(call.libraryUnloaded);
    EXPECT_TRUE(IsLoaded(FAKE_LINK_NO_SET_COMMAND_IS_WAIT));
    platform::UnloadLibrary(call.FLibHandle);
    EXPECT_FALSE(IsLoaded(FAKE_LINK_NO_SET_COMMAND_IS_WAIT));
}

TEST(LoadFunctions, AMissingOpenDeviceUnloadsTheLibraryOnce) {
    TDllCall call;
    call.FLibHandle = platform::LoadLibraryAt(FAKE_LINK_NO_OPEN_DEVICE);
    ASSERT_NE(call.FLibHandle, nullptr);
    const auto handle = call.FLibHandle;
    EXPECT_FALSE(call.LoadFunctions());
    std::vector<bool> expected(12, false);
    expected[0] = true;
    EXPECT_EQ(Resolved(call), expected);
    EXPECT_STREQ(call.missingExport, "OpenDevice");
    EXPECT_TRUE(call.libraryUnloaded);
    EXPECT_EQ(call.FLibHandle, handle);  // the handle keeps its value
    EXPECT_FALSE(IsLoaded(FAKE_LINK_NO_OPEN_DEVICE));
}

TEST(LinkLibrary, IsLookedForByAbsolutePathOnly) {
    EXPECT_EQ(
        LibraryCandidates("/opt/ostrabel/bin", "/usr/lib/x86_64-linux-gnu"),
        (std::vector<std::string>{"/opt/ostrabel/bin/libOstrabel.so.1", "/opt/ostrabel/bin/../lib/libOstrabel.so.1",
                                  "/usr/lib/x86_64-linux-gnu/libOstrabel.so.1"}));
    // A program that cannot find its own folder still tries the installed one.
    EXPECT_EQ(LibraryCandidates("", "/usr/lib"), (std::vector<std::string>{"/usr/lib/libOstrabel.so.1"}));
    EXPECT_TRUE(LibraryCandidates("", "").empty());

    std::string why;
    EXPECT_EQ(platform::LoadLibraryAt("libOstrabel.so", &why), nullptr);
    EXPECT_NE(why.find("not an absolute path"), std::string::npos) << why;
    EXPECT_EQ(platform::LoadLibraryAt("./libOstrabel.so"), nullptr);
}

TEST(LinkLibrary, TheFirstCandidateThatLoadsWins) {
    const LoadedLibrary none = LoadFirstLibrary({"/nonexistent/a/libOstrabel.so", "relative.so"});
    EXPECT_EQ(none.handle, nullptr);
    EXPECT_NE(none.error.find("/nonexistent/a/libOstrabel.so"), std::string::npos) << none.error;
    EXPECT_NE(none.error.find("not an absolute path"), std::string::npos) << none.error;

    const LoadedLibrary found = LoadFirstLibrary({"/nonexistent/a/libOstrabel.so", FAKE_LINK_FULL});
    ASSERT_NE(found.handle, nullptr);
    EXPECT_EQ(found.path, FAKE_LINK_FULL);
    EXPECT_TRUE(found.error.empty());
    platform::UnloadLibrary(found.handle);
}

}  // namespace
}  // namespace ostrabel::config
