// ostrabel.exe under Wine against simulated terminals: the search in its
// formats, a set-client that moves a terminal, the checks before a change,
// the record of a run, the version, and a port that another program holds.
// Terminal 2 answers every search three times.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tool_process.h"
#include "wine_lan.h"

namespace ostrabel::wintest {
namespace {

struct ToolRun {
    DWORD exitCode = 0;
    std::string out, err;
    // The most memory that the tool held at once, in KiB, as the system
    // last told it while the tool ran (0: it never told, or the tool had
    // ended before the first look; see RunToolForItsPeak).
    std::size_t peakKiB = 0;
};

std::string Show(const ToolRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

// What a tool that has ended wrote, and its exit code.
ToolRun Finished(const ToolProcess& tool) {
    ToolRun run;
    run.exitCode = tool.ExitCode();
    run.out = tool.Out();
    run.err = tool.Err();
    return run;
}

// With `output`, the tool's standard output is that handle (inheritable)
// instead of a pipe to the test.
ToolRun RunTool(const std::string& arguments, HANDLE output = nullptr) {
    ToolProcess tool(arguments, 0, output);
    if (!tool.started()) {
        return Finished(tool);
    }
    // The peak only grows; what it says last before the end is the peak of
    // the run, give or take its last 50 ms.  It is read once before the first
    // wait too, so that a run shorter than 50 ms has a figure as well, and
    // once after the end, where the system still tells it.
    std::size_t peakKiB = 0;
    const auto samplePeak = [&] {
        PROCESS_MEMORY_COUNTERS memory{};
        if (::K32GetProcessMemoryInfo(tool.process(), &memory, sizeof memory)) {
            peakKiB = std::max(peakKiB, static_cast<std::size_t>(memory.PeakWorkingSetSize / 1024));
        }
    };
    do {
        samplePeak();
    } while (!tool.Ended(50ms));
    samplePeak();
    ToolRun run = Finished(tool);
    run.peakKiB = peakKiB;
    return run;
}

// RunTool for a test of the tool's peak memory.  Wine reads a process's
// memory from Linux's /proc, which tells nothing once the process has ended
// (a figure of 0), and a busy machine may keep this thread from its first
// look until a short run is over: such a run has no figure of its own and is
// run again, up to three times in all.
ToolRun RunToolForItsPeak(const std::string& arguments) {
    ToolRun run;
    for (int attempt = 0; attempt < 3 && run.peakKiB == 0; ++attempt) {
        run = RunTool(arguments);
    }
    return run;
}

TEST(WineTool, SearchListsEveryTerminalOnceInEachFormat) {
    // Without the inventory, whose states the other tests of this program
    // change (WineTool.TheInventoryRemembersEverySearch has them).
    const ToolRun csv = RunTool("search --wait 1000 --format csv --no-inventory");
    ASSERT_EQ(csv.exitCode, 0u) << Show(csv);
    // The interface is the adapter whose network holds 198.18.0.0/15, named
    // as Windows names it: the same on every line.  The second round adds
    // nobody and ends the search.
    const std::string header = "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n";
    ASSERT_TRUE(csv.out.starts_with(header + "198.18.1.1," + TerminalMacText(1) + ",1,no,")) << Show(csv);
    const std::size_t from = header.size() + ("198.18.1.1," + TerminalMacText(1) + ",1,no,").size();
    const std::string adapter = csv.out.substr(from, csv.out.find(',', from) - from);
    EXPECT_FALSE(adapter.empty()) << Show(csv);
    std::string expected = header;
    for (int i = 1; i <= 3; ++i) {
        expected +=
            TerminalAddress(i) + "," + TerminalMacText(i) + "," + (i == 2 ? "3" : "1") + ",no," + adapter + ",2,,\n";
    }
    EXPECT_EQ(csv.out, expected);

    const ToolRun json = RunTool("search --wait 1000 --format json --no-inventory");
    ASSERT_EQ(json.exitCode, 0u) << Show(json);
    expected = "[\n";
    for (int i = 1; i <= 3; ++i) {
        expected += "  {\"ip\": \"" + TerminalAddress(i) + "\", \"mac\": \"" + TerminalMacText(i) +
                    "\", \"answers\": " + (i == 2 ? "3" : "1") + ", \"shared_mac\": false, \"interface\": \"" +
                    adapter + "\", \"rounds\": 2, \"state\": null, \"previous_ip\": null}" + (i < 3 ? ",\n" : "\n");
    }
    EXPECT_EQ(json.out, expected + "]\n");
}

// The inventory: by default in %LOCALAPPDATA%\Ostrabel, made at the first
// search that records; a second search finds the terminals known; with
// --no-inventory no file is made.
TEST(WineTool, TheInventoryRemembersEverySearch) {
    char temp[MAX_PATH] = {};
    ::GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "ostrabel-inventory-" + std::to_string(::GetCurrentProcessId());
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    const std::string file = folder + "\\inventory.sqlite";
    const ToolRun none = RunTool("search --rounds 1 --no-inventory --inventory \"" + file + "\"");
    ASSERT_EQ(none.exitCode, 0u) << Show(none);
    EXPECT_EQ(::GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES) << "--no-inventory made " << file;

    const ToolRun first = RunTool("search --format csv --inventory \"" + file + "\"");
    ASSERT_EQ(first.exitCode, 0u) << Show(first);
    EXPECT_NE(first.out.find("," + TerminalMacText(1) + ",1,no,"), std::string::npos) << Show(first);
    EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 4) << Show(first);
    EXPECT_TRUE(first.out.ends_with(",2,new,\n")) << Show(first);
    const ToolRun second = RunTool("search --format csv --inventory \"" + file + "\"");
    ASSERT_EQ(second.exitCode, 0u) << Show(second);
    EXPECT_EQ(std::count(second.out.begin(), second.out.end(), '\n'), 4) << Show(second);
    EXPECT_EQ(second.out.find(",new,"), std::string::npos) << Show(second);
    const ToolRun check = RunTool("inventory check --inventory \"" + file + "\"");
    EXPECT_EQ(check.exitCode, 0u) << Show(check);
    EXPECT_NE(check.out.find(": sound (schema version 2): 3 terminal(s), 0 change(s), 2 run(s), 2 search(es)"),
              std::string::npos)
        << Show(check);

    // A name beyond ASCII, given in the ANSI code page as a command line is.
    const std::string accented = folder + "\\inventaire-\xE9t\xE9.sqlite";
    const ToolRun named = RunTool("search --rounds 1 --inventory \"" + accented + "\"");
    ASSERT_EQ(named.exitCode, 0u) << Show(named);
    const std::wstring wide = std::wstring(folder.begin(), folder.end()) + L"\\inventaire-\u00E9t\u00E9.sqlite";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES) << "no store by its name in UTF-16";

    // The default: %LOCALAPPDATA%\Ostrabel\inventory.sqlite.
    const char* local = std::getenv("LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    const ToolRun byDefault = RunTool("search --rounds 1");
    ASSERT_EQ(byDefault.exitCode, 0u) << Show(byDefault);
    const std::string defaultFile = std::string(local) + "\\Ostrabel\\inventory.sqlite";
    EXPECT_NE(::GetFileAttributesA(defaultFile.c_str()), INVALID_FILE_ATTRIBUTES) << defaultFile;
    const ToolRun list = RunTool("inventory list --format csv");
    EXPECT_EQ(list.exitCode, 0u) << Show(list);
    EXPECT_NE(list.out.find(TerminalMacText(3) + ","), std::string::npos) << Show(list);
}

TEST(WineTool, SetClientMovesTheTerminalAndTheNextSearchShowsItThere) {
    const ToolRun set = RunTool("set-client --mac " + TerminalMacText(3) +
                                " --address 198.18.2.3 --port 5020 --gateway 198.18.0.1 --mask 255.254.0.0");
    ASSERT_EQ(set.exitCode, 0u) << Show(set);
    // The terminal answers from its new address, which counts as its own,
    // and answers the search that looks for it there.
    EXPECT_EQ(set.out, "set-client " + TerminalMacText(3) +
                           " 198.18.2.3:5020 gateway 198.18.0.1 mask 255.254.0.0:\n"
                           "  IP          MAC           RESULT\n"
                           "  198.18.2.3  " +
                           TerminalMacText(3) + "  moved, answers from 198.18.2.3\n");
    const ToolRun search = RunTool("search --wait 1000 --format csv");
    ASSERT_EQ(search.exitCode, 0u) << Show(search);
    EXPECT_NE(search.out.find("198.18.2.3," + TerminalMacText(3) + ",1,no,"), std::string::npos) << search.out;
    EXPECT_EQ(search.out.find("198.18.1.3,"), std::string::npos) << search.out;
}

// The checks before a change: each conflict exits 2 and sends nothing;
// --force sends.  Wine has no SendARP, so the probe for hosts that are no
// terminal is told to be skipped, once.  Terminal 1 accepts the address but
// keeps its old one: not seen at the new one, exit code 6.
TEST(WineTool, ChecksBeforeAChangeRefuseWithTwoAndSendNothing) {
    const auto commandsHeard = [] {
        std::size_t n = 0;
        for (const TerminalEvent& e : NamedEvents("received", 1)) {
            n += e.bytes.size() > 9 && e.bytes[9] == 0x6E;
        }
        return n;
    };
    const std::size_t before = commandsHeard();
    const std::string client = "set-client --mac " + TerminalMacText(1) + " --port 5020 --mask 255.254.0.0 ";
    struct Case {
        std::string args, told;
    } cases[] = {
        {client + "--address " + TerminalAddress(2) + " --gateway 198.18.0.1",
         TerminalAddress(2) + " is in use on this LAN: terminal " + TerminalMacText(2) + " answered the search"},
        {client + "--address " + PcAddress() + " --gateway 198.18.0.9", PcAddress() + " is an address of this PC"},
        {client + "--address 198.18.2.1 --gateway 10.0.0.1", "the gateway 10.0.0.1 lies outside the new subnet"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, 2u) << Show(run);
        EXPECT_NE(run.err.find(c.told), std::string::npos) << Show(run);
        EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << Show(run);
    }
    EXPECT_EQ(commandsHeard(), before);

    const ToolRun forced =
        RunTool(client + "--address 198.18.2.1 --gateway 10.0.0.1 --force --wait-time 2000 --verify-wait 2000");
    EXPECT_EQ(forced.exitCode, 6u) << Show(forced);
    EXPECT_NE(forced.out.find("accepted, not seen at 198.18.2.1; last seen at " + TerminalAddress(1)),
              std::string::npos)
        << Show(forced);
    EXPECT_NE(forced.err.find("sent all the same (--force)"), std::string::npos) << Show(forced);
    const std::string skipped = "was skipped: this system does not support SendARP";
    EXPECT_NE(forced.err.find(skipped), std::string::npos) << Show(forced);
    EXPECT_EQ(forced.err.find(skipped), forced.err.rfind(skipped)) << Show(forced);
    EXPECT_TRUE(RunUntil([&] { return commandsHeard() == before + 1; }, std::chrono::seconds(5)));
}

std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::size_t CountWith(const std::vector<std::string>& lines, std::initializer_list<std::string> parts) {
    std::size_t n = 0;
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        n += all ? 1u : 0u;
    }
    return n;
}

// The search requests that terminal 1 heard, and the discovery answers that
// every terminal sent, as the terminals' own events tell them.
std::size_t SearchesHeardByTheFirstTerminal() {
    std::size_t n = 0;
    for (const TerminalEvent& e : NamedEvents("received", 1)) {
        n += e.bytes.size() > 9 && e.bytes[9] == 0x78 ? 1u : 0u;
    }
    return n;
}

std::size_t DiscoveryAnswersSent() {
    std::size_t n = 0;
    for (const TerminalEvent& e : NamedEvents("sent")) {
        n += e.bytes.size() > 9 && e.bytes[9] == 0x78 ? 1u : 0u;
    }
    return n;
}

// --log: one JSON object per line for every frame that the tool sent and
// heard, and for every result; the terminals' events count the same frames.
TEST(WineTool, TheLogHoldsEveryFrameOfARunAsJsonLines) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(sizeof folder, folder), 0u);
    const std::string log = std::string(folder) + "ostrabel-log-" + std::to_string(::GetCurrentProcessId()) + ".jsonl";
    ::DeleteFileA(log.c_str());
    const std::size_t searchesBefore = SearchesHeardByTheFirstTerminal();
    const std::size_t answersBefore = DiscoveryAnswersSent();

    const std::string mac = TerminalMacText(3);
    const ToolRun run = RunTool("set-server --mac " + mac + " --address 198.18.0.9 --port 6001 --log \"" + log + "\"");
    ASSERT_EQ(run.exitCode, 0u) << Show(run);

    const std::vector<std::string> lines = FileLines(log);
    ::DeleteFileA(log.c_str());
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // The reader of tests/support, which the Linux tests read the log with.
        test::JsonValue fields;
        ASSERT_NO_THROW(fields = test::ParseJson(line)) << line;
        EXPECT_EQ(fields.kind, test::JsonValue::Kind::Object) << line;
        EXPECT_NE(fields.text("time"), "") << line;
    }
    const std::size_t searchesLogged = CountWith(lines, {"\"direction\": \"sent\"", "\"command\": \"0x78\""});
    const std::size_t answersLogged = CountWith(lines, {"\"direction\": \"received\"", "\"command\": \"0x78\""});
    EXPECT_GE(searchesLogged, 1u);
    EXPECT_TRUE(RunUntil([&] { return SearchesHeardByTheFirstTerminal() - searchesBefore == searchesLogged; },
                         std::chrono::seconds(5)));
    EXPECT_TRUE(
        RunUntil([&] { return DiscoveryAnswersSent() - answersBefore == answersLogged; }, std::chrono::seconds(5)));
    EXPECT_EQ(CountWith(lines, {"\"direction\": \"sent\"", "\"command\": \"0x29\"", "\"mac\": \"" + mac + "\""}), 1u);
    EXPECT_EQ(CountWith(lines, {"\"direction\": \"received\"", "\"command\": \"0x29\"", "\"status\": 8"}), 1u);
    EXPECT_EQ(CountWith(lines, {"\"result\": \"accepted\"", "\"mac\": \"" + mac + "\""}), 1u);
}

TEST(WineTool, VersionNeedsNoLink) {
    const ToolRun run = RunTool("version");
    EXPECT_EQ(run.exitCode, 0u) << Show(run);
    EXPECT_EQ(run.out, "Quillomarveth 1.0.0.1\n");
    const ToolRun dashed = RunTool("--version");
    EXPECT_EQ(dashed.exitCode, 0u) << Show(dashed);
    EXPECT_EQ(dashed.out, "ostrabel 1.0.0.1\nlink library Quillomarveth 1.0.0.1\n");
}

TEST(WineTool, APortThatAnotherProgramHoldsEndsWithFourAndSaysWhy) {
    PortHolder holder;
    ASSERT_TRUE(holder.holds());
    const ToolRun run = RunTool("search --wait 200");
    holder.Release();
    EXPECT_EQ(run.exitCode, 4u) << Show(run);
    EXPECT_NE(run.err.find("cannot listen on UDP port 5002: another program uses it"), std::string::npos) << Show(run);
}

// A PC with two cards (windows.tool_two_cards: two terminals behind each):
// the tool finds and configures the terminals behind both, and with
// --interface, which takes the adapter's friendly name (under Wine the Linux
// interface's), only those behind the one named.
TEST(WineToolTwoCards, BothCardsReachTheirTerminalsAndInterfaceKeepsToOne) {
    ASSERT_EQ(LanCount(), 2);
    const int behindEth1 = TerminalCount() + 1;
    const auto listed = [](const ToolRun& run, int terminal) {
        return run.out.find(TerminalAddress(terminal) + "," + TerminalMacText(terminal) + ",") != std::string::npos;
    };

    const ToolRun both = RunTool("search --wait 1000 --format csv");
    ASSERT_EQ(both.exitCode, 0u) << Show(both);
    for (int t = 1; t <= 2 * TerminalCount(); ++t) {
        // Each shown with the card it answered on, by the name --interface takes.
        const std::string line =
            TerminalAddress(t) + "," + TerminalMacText(t) + ",1,no," + (t >= behindEth1 ? "eth1" : "eth0") + ",";
        EXPECT_NE(both.out.find(line), std::string::npos) << line << "\n" << Show(both);
    }
    for (const int t : {1, behindEth1}) {
        const ToolRun set = RunTool("set-server --mac " + TerminalMacText(t) + " --address 198.18.0.9 --port 6001");
        EXPECT_EQ(set.exitCode, 0u) << "terminal " << t << "\n" << Show(set);
    }

    const ToolRun second = RunTool("search --wait 1000 --format csv --interface eth1");
    ASSERT_EQ(second.exitCode, 0u) << Show(second);
    for (int t = 1; t <= 2 * TerminalCount(); ++t) {
        EXPECT_EQ(listed(second, t), t >= behindEth1) << "terminal " << t << "\n" << Show(second);
    }
    const ToolRun wrongCard = RunTool("set-server --mac " + TerminalMacText(1) +
                                      " --address 198.18.0.9 --port 6001 --interface eth1 --wait-time 1000");
    EXPECT_EQ(wrongCard.exitCode, 3u) << "terminal 1 is not behind eth1\n" << Show(wrongCard);

    const ToolRun unknown = RunTool("search --interface eth7");
    EXPECT_EQ(unknown.exitCode, 2u) << Show(unknown);
    EXPECT_NE(unknown.err.find("no network interface named 'eth7'"), std::string::npos) << Show(unknown);
}

// windows.tool_faults: terminal 1 answers every command 1500 ms late, first
// 8, then 9; terminal 2 answers with the byte of set-mode.  No answer may
// count for a command that it does not answer.
TEST(WineToolFaults, LateAnswersAndAnotherCommandsByteNeverCount) {
    const std::string server = " --address 198.18.0.9 --port 6001 --wait-time 1000";
    const std::string late = "set-server --mac " + TerminalMacText(1) + " --ip " + TerminalAddress(1) + server;
    const ToolRun first = RunTool(late);
    EXPECT_EQ(first.exitCode, 3u) << Show(first);
    EXPECT_NE(first.out.find("late answer with status 8, after the wait time of 1000 ms; not counted"),
              std::string::npos)
        << Show(first);
    // The first run's late answer reaches the second no more.
    const ToolRun second = RunTool(late);
    EXPECT_EQ(second.exitCode, 3u) << Show(second);
    EXPECT_NE(second.out.find("late answer with status 9"), std::string::npos) << Show(second);

    const std::string wrongByte = "set-server --mac " + TerminalMacText(2) + server;
    const ToolRun strict = RunTool(wrongByte);
    EXPECT_EQ(strict.exitCode, 3u) << Show(strict);
    EXPECT_NE(strict.out.find("answer to another command (0x79) with status 8, not counted"), std::string::npos)
        << Show(strict);
    const ToolRun loose = RunTool(wrongByte + " --any-reply-byte");
    EXPECT_EQ(loose.exitCode, 0u) << Show(loose);
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A plan file of the test's own in the temporary folder, removed afterwards.
class PlanFile {
public:
    explicit PlanFile(const std::string& text) {
        char folder[MAX_PATH] = {};
        ::GetTempPathA(sizeof folder, folder);
        path_ = std::string(folder) + "ostrabel-plan-" + std::to_string(::GetCurrentProcessId()) + ".csv";
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~PlanFile() { ::DeleteFileA(path_.c_str()); }
    PlanFile(const PlanFile&) = delete;
    PlanFile& operator=(const PlanFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// windows.tool_faults also: hostile plans.  A header of 8 MiB of commas
// gives twenty messages and a count, in bounded memory; a plan that is no
// file on a disk (a pipe that nobody writes into, a device) or a file of the
// Linux kernel under Wine is refused instead of waited on.
TEST(WineToolFaults, HostilePlansGiveBoundedMessagesAndNeverWait) {
    {
        const PlanFile commas(std::string((8u << 20) - 1, ',') + "\n");
        const ToolRun run = RunToolForItsPeak("apply \"" + commas.path() + "\"");
        EXPECT_EQ(run.exitCode, 2u) << run.err.substr(0, 2000);
        EXPECT_LE(Lines(run.err), 23u) << run.err.substr(0, 4000);
        EXPECT_TRUE(Holds(run.err, "more problem(s)")) << run.err.substr(0, 4000);
        EXPECT_GT(run.peakKiB, 0u) << "the system told no memory size";
        EXPECT_LT(run.peakKiB, 128u * 1024) << run.err.substr(0, 2000);
    }
    // A pipe that this program holds open and never writes into: a read of
    // it would wait for ever.
    const std::string pipe = "\\\\.\\pipe\\ostrabel-plan-" + std::to_string(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // Windows tells no status of a pipe or a device by its name, and Wine
    // none of a device or a named pipe of Linux under Z: either: each is
    // refused before it is opened.
    for (const std::string& plan : {pipe, std::string("NUL"), std::string("Z:\\dev\\zero")}) {
        const ToolRun run = RunTool("apply " + plan);
        EXPECT_EQ(run.exitCode, 2u) << plan << "\n" << Show(run);
        EXPECT_TRUE(Holds(run.err, "cannot read the plan")) << plan << "\n" << Show(run);
        EXPECT_TRUE(Holds(run.err, "nothing was sent")) << plan << "\n" << Show(run);
    }
    ::CloseHandle(server);

    // Under Wine, Z: shows Linux's kernel files as files on a disk, and one
    // of them (/proc/kmsg) waits in its read and takes what it reads.  Such a
    // file tells no size, and one that tells none is not read; this one
    // would have been read at once.
    const ToolRun kernel = RunTool("apply Z:\\proc\\self\\status");
    EXPECT_EQ(kernel.exitCode, 2u) << Show(kernel);
    EXPECT_TRUE(Holds(kernel.err, "a file that tells no size is not read")) << Show(kernel);
}

// Datagrams a second from each flood host, 24 000 frames.  The tool under
// Wine reads its socket more slowly than on Linux, and at the Linux tests'
// rate the kernel drops what the socket's full buffer cannot hold, a
// terminal's answer among it, which no program could help.  This rate still
// overruns what the tool keeps of one sender between two looks whenever Wine
// lets it look a little late, and it fills the old unbounded inbox and tally.
constexpr long kWineFloodRate = 300;

// windows.tool_flood: terminal 1 answers after 500 ms, terminal 2 at once;
// four flood hosts.
// Refusals from others, 80 in a datagram, hide no answer of the terminal,
// and the strays are summed up per sender instead of a line each; a flood of
// search requests (frames too short to be answers) hides the terminal from
// no search, of set-server or of set-mode.
TEST(WineToolFlood, AFloodHidesNoAnswerAndPrintsNoLinePerFrame) {
    ASSERT_EQ(FlooderAddresses().size(), 4u);
    const std::string server = "set-server --mac " + TerminalMacText(1) +
                               " --address 198.18.0.1 --port 7000 --search-wait 1000 --wait-time 3000";
    {
        const HostileFlood refusals("refusals", kWineFloodRate, std::chrono::seconds(30));
        ASSERT_TRUE(refusals.started());
        const ToolRun run = RunTool(server);
        EXPECT_EQ(run.exitCode, 0u) << Show(run).substr(0, 4000);
        EXPECT_TRUE(Holds(run.out, TerminalAddress(1) + "       " + TerminalMacText(1) + "  accepted\n"))
            << Show(run).substr(0, 4000);
        EXPECT_LE(Lines(run.out), 8u) << Show(run).substr(0, 4000);
        EXPECT_LE(Lines(run.err), 4u) << Show(run).substr(0, 4000);
    }
    const HostileFlood searches("short-searches", kWineFloodRate, std::chrono::seconds(60));
    ASSERT_TRUE(searches.started());
    const ToolRun set = RunTool(server);
    EXPECT_EQ(set.exitCode, 0u) << Show(set).substr(0, 4000);
    // The terminal's answer may wait behind the flood's datagrams in the
    // socket for a while on a busy machine under Wine.
    const ToolRun mode = RunTool("set-mode server --search-wait 1000 --gap 1000 --wait-time 4000");
    EXPECT_EQ(mode.exitCode, 0u) << Show(mode).substr(0, 4000);
    EXPECT_TRUE(Holds(mode.out, TerminalAddress(1) + "  " + TerminalMacText(1) + "  accepted\n"))
        << Show(mode).substr(0, 4000);
}

// Four hosts answer a search with fresh MACs, 96 000 new ones a second:
// the search keeps at most 65 536 terminals and says so, ends, lists both
// terminals (terminal 1 answers 500 ms late, when the flood may have taken
// every place: it gets one of a flooder's), and the 32-bit tool's memory
// does not run out.
TEST(WineToolFlood, AFloodOfFreshMacsKeepsTheSearchBounded) {
    const HostileFlood macs("fresh-macs", kWineFloodRate, std::chrono::seconds(90));
    ASSERT_TRUE(macs.started());
    const ToolRun run = RunToolForItsPeak("search --rounds 40");
    EXPECT_EQ(run.exitCode, 0u) << run.err.substr(0, 4000);
    EXPECT_LE(Lines(run.out), 65536u + 2u);
    EXPECT_LE(Lines(run.err), 8u) << run.err.substr(0, 4000);
    EXPECT_TRUE(Holds(run.err, "a search keeps at most 65536 terminals")) << run.err.substr(0, 4000);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_TRUE(Holds(run.out, TerminalAddress(i) + "  " + TerminalMacText(i))) << run.err.substr(0, 4000);
    }
    EXPECT_GT(run.peakKiB, 0u) << "the system told no memory size";
    EXPECT_LT(run.peakKiB, 256u * 1024);
}

// Four hosts answer a search with the same 10 000 MACs, each sent again
// and again: a few warnings and a count, not one line per MAC, and the
// search ends.  Each MAC is listed once for each address, flagged shared.
TEST(WineToolFlood, ManySharedMacsGiveAFewWarningsAndACount) {
    const HostileFlood twins("shared-macs", kWineFloodRate, std::chrono::seconds(20));
    ASSERT_TRUE(twins.started());
    const ToolRun run = RunTool("search --rounds 1 --wait 2500 --gap 2500");
    EXPECT_EQ(run.exitCode, 0u) << run.err.substr(0, 4000);
    // The table's two lines of its own (three with the inventory's line of
    // the known terminals that did not answer: the earlier floods' MACs),
    // the two terminals and each MAC from up to four addresses.  The flood
    // sends each MAC several times from each host within the wait, but Wine
    // reads slowly enough to miss some, and then says so in one line of
    // dropped frames.
    EXPECT_GE(Lines(run.out), 20000u) << run.err.substr(0, 4000);
    EXPECT_LE(Lines(run.out), 3u + 2u + 40000u) << run.err.substr(0, 4000);
    EXPECT_LE(Lines(run.err), 2 + 6u) << run.err.substr(0, 4000);
    EXPECT_FALSE(Holds(run.err, "a search keeps at most")) << run.err.substr(0, 4000);
    EXPECT_TRUE(Holds(run.err, "more MACs answered from several addresses; each is flagged shared MAC in the list"))
        << run.err.substr(0, 4000);
}

// windows.tool_impostor: terminal 1 stays silent to every command, and the
// one flood host answers in its place, the search with a MAC of its own and
// every command with status 8.  set-client moves terminal 1 to the flood
// host's address: the answer from there proves nothing, since the search
// knew a host there before the command.
TEST(WineToolImpostor, AHostAtTheNewAddressDoesNotAnswerForTheTerminal) {
    ASSERT_EQ(FlooderAddresses().size(), 1u);
    const std::string impostor = FlooderAddresses()[0];
    const HostileFlood answers("impostor", 1, std::chrono::seconds(30));
    ASSERT_TRUE(answers.started());
    const ToolRun run = RunTool("set-client --mac " + TerminalMacText(1) + " --address " + impostor +
                                " --port 5020 --gateway 198.18.0.1 --mask 255.254.0.0 --wait-time 1000"
                                " --search-wait 1000 --force");
    EXPECT_EQ(run.exitCode, 3u) << Show(run);
    EXPECT_TRUE(Holds(run.out, TerminalAddress(1) + "       " + TerminalMacText(1) + "  no answer within 1000 ms"))
        << Show(run);
    EXPECT_TRUE(Holds(run.out, impostor + ":5002  -             stray answer with status 8, not counted")) << Show(run);
}

// windows.tool_set_mode: terminals 3 and 4 miss the first search request,
// terminal 5 hears none and refuses every command.  set-mode's search goes
// in rounds and finds 3 and 4; 5's refusal fails the command and is named.
TEST(WineToolSetMode, ItsSearchGoesInRoundsAndARefusalOfATerminalItMissedCounts) {
    const ToolRun run = RunTool("set-mode server --search-wait 1000 --wait-time 1000");
    EXPECT_EQ(run.exitCode, 1u) << Show(run);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(Holds(run.out, TerminalAddress(i) + "       " + TerminalMacText(i) + "  accepted\n")) << Show(run);
    }
    EXPECT_TRUE(Holds(run.out, TerminalAddress(5) +
                                   ":5002  -             answer from a terminal that the search missed: "
                                   "refused with status 9"))
        << Show(run);
}

// windows.tool_record (wine-lan --files): a log that is no file on a disk is
// refused before anything is sent, one on a full disk is told at the first
// failure and ends the run with exit code 7.
std::string FilesFolder() {
    const char* folder = std::getenv("OSTRABEL_LAN_FILES");
    return folder != nullptr ? folder : "";
}

TEST(WineToolRecord, ALogThatIsNoFileOnADiskIsRefusedBeforeAnythingIsSent) {
    ASSERT_FALSE(FilesFolder().empty()) << "wine-lan --files makes the folder";
    const std::string pipeName = "\\\\.\\pipe\\ostrabel-log-" + std::to_string(::GetCurrentProcessId());
    const HANDLE pipe =
        ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::size_t before = SearchesHeardByTheFirstTerminal();
    // A Linux FIFO without a reader, whose open under Wine could wait; Linux's
    // full device; Windows's null device; a Windows pipe with a server.
    for (const std::string& log :
         {FilesFolder() + "\\fifo", std::string("Z:\\dev\\full"), std::string("NUL"), pipeName}) {
        const ToolRun run = RunTool("search --rounds 1 --log \"" + log + "\"");
        EXPECT_EQ(run.exitCode, 2u) << log << "\n" << Show(run);
        EXPECT_TRUE(Holds(run.err, "it is no file on a disk")) << log << "\n" << Show(run);
        EXPECT_TRUE(Holds(run.err, "nothing was sent")) << log << "\n" << Show(run);
    }
    ::CloseHandle(pipe);
    RunFor(200ms);
    EXPECT_EQ(SearchesHeardByTheFirstTerminal(), before);
}

TEST(WineToolRecord, ALogOnAFullDiskIsToldAtTheFirstFailureAndEndsWithSeven) {
    ASSERT_FALSE(FilesFolder().empty()) << "wine-lan --files makes the folder";
    // The small disk has one page left: the log's first lines fit, later
    // ones do not.
    const std::string log = FilesFolder() + "\\small-disk\\site.jsonl";
    std::ofstream(log, std::ios::binary) << "{\"earlier\": \"" << std::string(3800, 'x') << "\"}\n";
    const ToolRun run = RunTool("search --rounds 1 --log \"" + log + "\"");
    EXPECT_EQ(run.exitCode, 7u) << Show(run);
    // The path is shown with its backslashes escaped.
    EXPECT_TRUE(Holds(run.err, "small-disk\\\\site.jsonl' cannot be written: ")) << Show(run);
    EXPECT_TRUE(Holds(run.out, "1 terminal found")) << Show(run);
    const std::string told = "cannot be written";
    EXPECT_EQ(run.err.find(told), run.err.rfind(told)) << "told once\n" << Show(run);

    // Standard output on Linux's full device, and the log there too.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE full = ::CreateFileA("Z:\\dev\\full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(full, INVALID_HANDLE_VALUE);
    const ToolRun stdoutLog = RunTool("search --rounds 1 --log /dev/stdout", full);
    ::CloseHandle(full);
    EXPECT_EQ(stdoutLog.exitCode, 7u) << Show(stdoutLog);
    EXPECT_TRUE(Holds(stdoutLog.err, "the log '/dev/stdout' cannot be written: ")) << Show(stdoutLog);
}

// windows.tool_forged: terminal 1 accepts a new address but keeps its old
// one; terminal 2 refuses 300 ms late.  The one flood host forges answers in
// their names (flood_host.cpp).
TEST(WineToolForged, AForgedAnswerFromTheNewAddressBesideTheOldIsAmbiguousNeverMoved) {
    const std::string setClient = "--mac " + TerminalMacText(1) +
                                  " --address 198.18.2.1 --port 5020 --gateway 198.18.0.1 --mask 255.254.0.0"
                                  " --verify-wait 3000";
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(sizeof folder, folder), 0u);
    const std::string plan =
        std::string(folder) + "ostrabel-forged-" + std::to_string(::GetCurrentProcessId()) + ".csv";
    std::ofstream(plan, std::ios::binary)
        << "mac,command,address,port,gateway,mask\n"
        << TerminalMacText(1) << ",set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0\n";
    for (const std::string& arguments : {"set-client " + setClient, "apply --verify-wait 3000 \"" + plan + "\""}) {
        // A forger of its own for each run, which has seen no 0x6E yet.
        const HostileFlood forger("forge-searches", 1, std::chrono::seconds(30), "198.18.2.1 " + TerminalMacText(1));
        ASSERT_TRUE(forger.started());
        const ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.exitCode, 8u) << Show(run);
        EXPECT_TRUE(Holds(run.out, "ambiguous: its MAC answered from ")) << Show(run);
        EXPECT_TRUE(Holds(run.out, TerminalAddress(1)) && Holds(run.out, "198.18.2.1")) << Show(run);
        EXPECT_FALSE(Holds(run.out, "moved, answers from")) << Show(run);
        EXPECT_TRUE(Holds(run.err, "warning: MAC " + TerminalMacText(1) + " answered from ")) << Show(run);
    }
    ::DeleteFileA(plan.c_str());
}

TEST(WineToolForged, AForgedAcceptanceBeforeTheTerminalsRefusalMakesContradictingAnswers) {
    const HostileFlood forger("forge-accepts", 1, std::chrono::seconds(30), TerminalAddress(2));
    ASSERT_TRUE(forger.started());
    const ToolRun run =
        RunTool("set-server --mac " + TerminalMacText(2) + " --address 198.18.0.9 --port 6001 --gap 500");
    EXPECT_EQ(run.exitCode, 1u) << Show(run);
    EXPECT_TRUE(Holds(run.out, "contradicting answers: status 8 (0x08: accepted), then status 9")) << Show(run);
}

// windows.tool_twin: terminal 1 accepts nothing; terminal 2 is a device with
// the same MAC that missed the search, takes the new address when it hears
// the command, and accepts it from there.
TEST(WineToolTwin, AnAcceptanceFromTheNewAddressCountsOnlyOnceTheOldIsSilent) {
    const ToolRun run = RunTool("set-client --mac " + TerminalMacText(1) +
                                " --address 198.18.2.1 --port 5020 --gateway 198.18.0.1 --mask 255.254.0.0"
                                " --verify-wait 3000");
    EXPECT_EQ(run.exitCode, 8u) << Show(run);
    EXPECT_TRUE(Holds(run.out, "ambiguous: its MAC answered from ")) << Show(run);
    EXPECT_FALSE(Holds(run.out, "moved, answers from")) << Show(run);
}

// Every control event of the console reaches this program too, which goes
// on: it sends them.
BOOL WINAPI StayOnControl(DWORD) { return TRUE; }

// The tool as RunTool starts it, on this program's console (wine-lan
// --console gives it one), sent the console's `event` once `ready` holds
// (looked at every 20 ms, for at most 30 s): Ctrl+Break to the tool's
// process group of its own, Ctrl+C to the whole console.
ToolRun RunToolAndInterrupt(const std::string& arguments, DWORD event, const std::function<bool()>& ready) {
    ::SetConsoleCtrlHandler(StayOnControl, TRUE);
    ToolProcess tool(arguments, event == CTRL_BREAK_EVENT ? CREATE_NEW_PROCESS_GROUP : 0);
    if (!tool.started()) {
        return Finished(tool);
    }
    const DWORD until = ::GetTickCount() + 30000;
    while (!ready() && static_cast<LONG>(until - ::GetTickCount()) > 0 && !tool.Ended(20ms)) {
    }
    const BOOL sent = ::GenerateConsoleCtrlEvent(event, event == CTRL_BREAK_EVENT ? tool.id() : 0);
    // Taken at once, before the waits below can set another.
    const DWORD error = ::GetLastError();
    if (!tool.Ended(30s)) {
        tool.Terminate(998);
    }
    ToolRun run = Finished(tool);
    if (!sent) {
        run.err += "\n(GenerateConsoleCtrlEvent failed with Windows error " + std::to_string(error) + ")";
    }
    return run;
}

// The set-servers for terminal `terminal`'s MAC that reached terminal 1 (every
// broadcast does), and the set-mode answers that terminal `terminal` sent.
std::size_t SetServersFor(int terminal) {
    const Bytes mac = TerminalMac(terminal);
    std::size_t n = 0;
    for (const TerminalEvent& e : NamedEvents("received", 1)) {
        n +=
            e.bytes.size() > 7 && e.bytes[9] == 0x29 && std::equal(mac.begin(), mac.end(), e.bytes.end() - 7) ? 1u : 0u;
    }
    return n;
}
// Whether the tool's log holds a set-mode answer that it heard from
// terminal `terminal`.  The line is written as the answer comes in, before
// the tool can take it: an interruption after it finds the answer in the
// tool's hands, where the terminal's own record of sending it says only
// that it is on its way.
bool HeardModeAnswer(const std::string& log, int terminal) {
    return CountWith(FileLines(log),
                     {"\"direction\": \"received\"",
                      "\"address\": \"" + TerminalAddress(terminal) + "\", \"port\": 5002, \"command\": \"0x79\""}) > 0;
}

// windows.tool_interrupt: terminal 2 accepts nothing.  Ctrl+C while apply's
// row for it waits, and while set-mode waits for it.  (Ctrl+Break takes the
// same path in the tool, but Wine 8's GenerateConsoleCtrlEvent sends none.)
TEST(WineToolInterrupt, CtrlCInTheMiddleOfApplyAndSetModeEndsTheRunInOrder) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathA(sizeof folder, folder), 0u);
    const std::string plan =
        std::string(folder) + "ostrabel-interrupt-" + std::to_string(::GetCurrentProcessId()) + ".csv";
    std::ofstream(plan, std::ios::binary) << "mac,command,address,port\n"
                                          << TerminalMacText(1) << ",set-server,198.18.0.1,6000\n"
                                          << TerminalMacText(2) << ",set-server,198.18.0.1,6000\n"
                                          << TerminalMacText(3) << ",set-server,198.18.0.1,6000\n";
    struct Event {
        DWORD event;
        DWORD exitCode;
        const char* name;
    };
    for (const Event& e : {Event{CTRL_C_EVENT, 130, "Ctrl+C"}}) {
        SCOPED_TRACE(e.name);
        const std::size_t before = SetServersFor(2), thirdBefore = SetServersFor(3);
        const ToolRun apply = RunToolAndInterrupt("apply --wait-time 10000 \"" + plan + "\"", e.event,
                                                  [&] { return SetServersFor(2) > before; });
        EXPECT_EQ(apply.exitCode, e.exitCode) << Show(apply);
        EXPECT_TRUE(Holds(apply.out, "line 3: set-server " + TerminalMacText(2) +
                                         " server 198.18.0.1:6000: FAILED, interrupted: sent, result unknown"))
            << Show(apply);
        EXPECT_TRUE(Holds(apply.out, "1 not sent (interrupted by " + std::string(e.name) + ")")) << Show(apply);
        RunFor(200ms);
        EXPECT_EQ(SetServersFor(3), thirdBefore) << "the last row went out";

        const std::string log = plan + ".jsonl";
        const ToolRun mode = RunToolAndInterrupt("set-mode server --wait-time 10000 --log \"" + log + "\"", e.event,
                                                 [&] { return HeardModeAnswer(log, 3); });
        ::DeleteFileA(log.c_str());
        EXPECT_EQ(mode.exitCode, e.exitCode) << Show(mode);
        EXPECT_TRUE(Holds(mode.out, TerminalMacText(3) + "  accepted")) << Show(mode);
        EXPECT_TRUE(Holds(mode.out, TerminalMacText(2) + "  interrupted: sent, result unknown")) << Show(mode);
    }
    ::DeleteFileA(plan.c_str());
}

}  // namespace
}  // namespace ostrabel::wintest
