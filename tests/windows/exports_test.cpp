// Ostrabel.dll's export table as the system loader sees it, what it imports,
// and the calling convention of every export.  The 32-bit library has 24
// entries, the plain and the stdcall names; the x86-64 one, which has one
// calling convention, the twelve plain names alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "wine_lan.h"

namespace ostrabel::wintest {
namespace {

struct Entry {
    const char* name;
    int argumentBytes;
};
// In ASCII order of their names, as the table numbers them.
constexpr Entry kTable[] = {
    {"CloseDevice", 0},  {"ConnectTcpTerminal", 8},   {"OpenDevice", 4},       {"RecvEdition", 4},
    {"SendCommand", 20}, {"SendRealTimeResponse", 8}, {"SetCommType", 4},      {"SetCommandIsWait", 4},
    {"SetWaitTime", 4},  {"StartServerListen", 8},    {"StopServerListen", 0}, {"WriteTcpData", 8},
};
constexpr int kEntries = 12;
#if defined(_WIN64)
constexpr bool kDecoratedNames = false;
using NtHeaders = IMAGE_NT_HEADERS64;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr WORD kOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;  // PE32+
#else
constexpr bool kDecoratedNames = true;
using NtHeaders = IMAGE_NT_HEADERS32;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
constexpr WORD kOptionalHeaderMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;  // PE32
#endif
constexpr int kNames = kDecoratedNames ? 2 * kEntries : kEntries;

std::string Decorated(const Entry& e) { return "_" + std::string(e.name) + "@" + std::to_string(e.argumentBytes); }

class Module {
public:
    Module() : module_(::LoadLibraryA((ProgramFolder() + "Ostrabel.dll").c_str())) {}
    ~Module() {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    HMODULE handle() const { return module_; }
    const unsigned char* base() const { return reinterpret_cast<const unsigned char*>(module_); }
    template <typename T>
    const T* at(DWORD rva) const {
        return reinterpret_cast<const T*>(base() + rva);
    }
    const NtHeaders* headers() const { return at<NtHeaders>(static_cast<DWORD>(at<IMAGE_DOS_HEADER>(0)->e_lfanew)); }
    const IMAGE_DATA_DIRECTORY& directory(int which) const { return headers()->OptionalHeader.DataDirectory[which]; }
    void* proc(const char* name) const { return reinterpret_cast<void*>(::GetProcAddress(module_, name)); }
    void* proc(int ordinal) const {
        return reinterpret_cast<void*>(
            ::GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal))));
    }

private:
    HMODULE module_;
};

TEST(WineExports, TheExportDirectoryHoldsExactlyItsEntriesInTheirOrder) {
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    EXPECT_EQ(dll.headers()->FileHeader.Machine, kMachine);
    EXPECT_EQ(dll.headers()->OptionalHeader.Magic, kOptionalHeaderMagic);
    const auto& dir = dll.directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports = dll.at<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    EXPECT_STREQ(dll.at<char>(exports->Name), "Ostrabel.dll");
    EXPECT_EQ(exports->Base, 1u);
    ASSERT_EQ(exports->NumberOfFunctions, static_cast<DWORD>(kNames));
    ASSERT_EQ(exports->NumberOfNames, static_cast<DWORD>(kNames));

    const auto* names = dll.at<DWORD>(exports->AddressOfNames);
    const auto* ordinals = dll.at<WORD>(exports->AddressOfNameOrdinals);
    const auto* functions = dll.at<DWORD>(exports->AddressOfFunctions);
    for (int i = 0; i < kNames; ++i) {
        const Entry& e = kTable[i % kEntries];
        const std::string expected = i < kEntries ? e.name : Decorated(e);
        SCOPED_TRACE(expected);
        EXPECT_EQ(std::string(dll.at<char>(names[i])), expected);
        EXPECT_EQ(ordinals[i], i) << "ordinal " << i + 1;
    }
    for (int i = 0; i < kEntries; ++i) {
        SCOPED_TRACE(kTable[i].name);
        EXPECT_NE(dll.proc(kTable[i].name), nullptr);
        EXPECT_EQ(dll.proc(kTable[i].name), dll.proc(i + 1));
        if (kDecoratedNames) {
            EXPECT_EQ(functions[i], functions[i + kEntries]) << "both names, one code";
            EXPECT_EQ(dll.proc(Decorated(kTable[i]).c_str()), dll.proc(i + 1 + kEntries));
        } else {
            EXPECT_EQ(dll.proc(Decorated(kTable[i]).c_str()), nullptr) << "no decorated name on x86-64";
        }
    }
}

TEST(WineExports, TheModuleImportsOnlyDllsThatEveryWindowsHas) {
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "ws2_32.dll",
                                          "iphlpapi.dll", "msvcrt.dll", "advapi32.dll"};
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    const auto& dir = dll.directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    int count = 0;
    for (const auto* d = dll.at<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name != 0; ++d) {
        std::string name = dll.at<char>(d->Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_TRUE(system.count(name) == 1) << "imports " << name;
        ++count;
    }
    EXPECT_GT(count, 0);
}

#if !defined(_WIN64)
// Every export, by both names, leaves the stack pointer as it found it:
// it removes its own arguments.
TEST(WineExports, EveryExportRemovesItsOwnArguments) {
    Module dll;
    ASSERT_NE(dll.handle(), nullptr);
    char version[32] = {};
    const char* any = "127.0.0.1";
    const char* target = "0.0.0.0";
    static const std::uint8_t byte = 1;
    DatagramRecord record{};
    const auto arg = [](const void* p) { return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(p)); };
    // Closed, then open and listening, so that every path returns; by the
    // plain names and by the decorated ones.
    for (const bool open : {false, true}) {
        for (const bool decorated : {false, true}) {
            const std::vector<std::pair<const char*, std::vector<std::int32_t>>> calls = {
                {"RecvEdition", {arg(version)}},
                {"OpenDevice", {0}},
                {"StartServerListen", {arg(any), kLinkPort}},
                {"SetWaitTime", {300}},
                {"SetCommType", {3}},
                {"SetCommandIsWait", {1}},
                {"ConnectTcpTerminal", {arg(target), kLinkPort}},
                {"WriteTcpData", {arg(&byte), 1}},
                {"SendRealTimeResponse", {arg(&record), RECORD_SIZE}},
                {"SendCommand", {CmdSetMode, arg(&byte), 1, 0, 0}},
                {"StopServerListen", {}},
                {"CloseDevice", {}},
            };
            for (const auto& [name, arguments] : calls) {
                if (!open && std::strcmp(name, "OpenDevice") == 0) {
                    continue;  // the closed round stays closed
                }
                const Entry& e = *std::find_if(std::begin(kTable), std::end(kTable),
                                               [&](const Entry& x) { return std::strcmp(x.name, name) == 0; });
                ASSERT_EQ(static_cast<int>(arguments.size()) * 4, e.argumentBytes) << name;
                const std::string exported = decorated ? Decorated(e) : std::string(name);
                std::int32_t difference = -1;
                CallMeasuringStack(dll.proc(exported.c_str()), arguments, difference);
                EXPECT_EQ(difference, 0) << exported << (open ? " (open)" : " (closed)");
            }
        }
    }
    EXPECT_STREQ(version, "Quillomarveth 1.0.0.1");
}
#endif

}  // namespace
}  // namespace ostrabel::wintest
