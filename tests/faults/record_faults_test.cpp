// The tool's log on files that cannot hold it: a full disk, a FIFO, a socket,
// a device.  A record that is lost is never lost in silence: the user is told
// at the first failure and the run's exit code says so; a log that would make
// the run wait, or hand the record to a device, is refused before anything
// is sent.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "virtual_lan.h"

namespace ostrabel::test {
namespace {

using cli::test::Show;
using cli::test::ToolPath;
using cli::test::ToolRun;
using namespace std::chrono_literals;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A directory of the test's own, removed with what it holds.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/ostrabel-record-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        path_ = pattern;
    }
    ~ScratchDir() { RunProgram({"/bin/rm", "-rf", "--one-file-system", path_}); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A tmpfs of 16 KiB (four pages) on a directory of its own, unmounted at the
// end of the test.
class SmallDisk {
public:
    SmallDisk() : path_(dir_.path() + "/disk") {
        ::mkdir(path_.c_str(), 0700);
        if (::mount("ostrabel-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0) {
            throw std::runtime_error(std::string("mount tmpfs: ") + std::strerror(errno));
        }
    }
    ~SmallDisk() { ::umount2(path_.c_str(), MNT_DETACH); }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::string& path() const { return path_; }

private:
    ScratchDir dir_;
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The tool in the LAN's PC host with its standard output at `outputPath`
// (a pipe to the test when empty), killed when it has not ended in 20 s:
// a tool that waits on its log shows as a failure, not as a test that hangs.
ToolRun RunToolFor(const VirtualLan& lan, const std::vector<std::string>& args, const std::string& outputPath = {}) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    lan.RunIn(lan.pcNamespace(), [&] {
        RequireTestNamespace();
        SpawnOptions options;
        options.environment = cli::test::ToolEnvironment();
        options.input = Stream::File;
        options.inputPath = "/dev/null";
        options.output = outputPath.empty() ? Stream::Pipe : Stream::File;
        options.outputPath = outputPath;
        options.errors = Stream::Pipe;
        ChildProcess child(argv, options);
        run.exitCode = child.Finish(20s);
        child.ReadToEnd(&run.out, &run.err);
    });
    return run;
}

// Every line of the log is one whole JSON object.
std::size_t WholeLines(const std::string& path) {
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        EXPECT_NO_THROW(ParseJson(line)) << "line " << lines + 1 << " of the log: " << line;
    }
    return lines;
}

// A log that no write reaches any more: told at once with the file and the
// reason, the run goes on to its end (its result shown, its commands sent),
// and its exit code is 7 when nothing worse happened, the worse one when it
// did.  The log keeps the whole lines written before the disk filled.
TEST(RecordFaults, ALogOnAFullDiskIsToldAtTheFirstFailureAndEndsTheRunWithItsOwnExitCode) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, {}, {{2, "status=9"}});
    SmallDisk disk;
    // Three of the four pages taken; the log's own page is nearly full, so
    // that its first line or two fit and a later one does not.
    WriteFile(disk.path() + "/other", std::string(3 * 4096, 'x'));
    const std::string log = disk.path() + "/site.jsonl";
    WriteFile(log, "{\"earlier\": \"" + std::string(3800, 'x') + "\"}\n");

    const ToolRun mode = RunToolFor(lan, {"set-mode", "server", "--log", log});
    EXPECT_EQ(mode.exitCode, 1) << Show(mode);  // terminal 2 refused: worse than the log
    EXPECT_TRUE(Holds(mode.err, "the log '" + log + "' cannot be written: No space left on device")) << Show(mode);
    EXPECT_EQ(terminals.received(1).size(), 3u) << "the search's rounds and the set-mode went out all the same";
    EXPECT_TRUE(Holds(mode.out, "accepted")) << Show(mode);

    const ToolRun search = RunToolFor(lan, {"search", "--rounds", "1", "--log", log});
    EXPECT_EQ(search.exitCode, 7) << Show(search);
    EXPECT_TRUE(Holds(search.err, "No space left on device")) << Show(search);
    EXPECT_TRUE(Holds(search.out, "2 terminals found")) << Show(search);
    // Told once however many writes failed.
    const std::string told = "cannot be written";
    EXPECT_EQ(search.err.find(told), search.err.rfind(told)) << Show(search);
    EXPECT_GE(WholeLines(log), 2u);
}

// The same through standard output: `--log /dev/stdout` with the output on a
// full device.
TEST(RecordFaults, ALogOnStandardOutputThatIsAFullDeviceIsToldToo) {
    VirtualLan lan(1);
    SimulatedTerminals terminals(lan);
    const ToolRun run = RunToolFor(lan, {"search", "--rounds", "1", "--log", "/dev/stdout"}, "/dev/full");
    EXPECT_EQ(run.exitCode, 7) << Show(run);
    EXPECT_TRUE(Holds(run.err, "the log '/dev/stdout' cannot be written: No space left on device")) << Show(run);
}

// A FIFO (with a reader or without), a socket and a device as the log: each
// refused with its reason before anything is sent, and none makes the tool
// wait.
TEST(RecordFaults, ALogThatIsAFifoASocketOrADeviceIsRefusedBeforeAnythingIsSent) {
    VirtualLan lan(1);
    SimulatedTerminals terminals(lan);
    ScratchDir dir;
    const std::string fifo = dir.path() + "/fifo", readFifo = dir.path() + "/read-fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(readFifo.c_str(), 0600), 0);
    const int reader = ::open(readFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string socketPath = dir.path() + "/socket";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    struct Case {
        std::string path;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {fifo, "it is a FIFO"},          {readFifo, "it is a FIFO"},      {socketPath, "it is a socket"},
        {"/dev/full", "it is a device"}, {"/dev/null", "it is a device"},
    };
    for (const Case& c : cases) {
        for (const bool byVariable : {false, true}) {
            SCOPED_TRACE(c.path + (byVariable ? " by OSTRABEL_LOG" : " by --log"));
            std::vector<std::string> args = {"search", "--rounds", "1"};
            if (byVariable) {
                ::setenv("OSTRABEL_LOG", c.path.c_str(), 1);
            } else {
                args.insert(args.end(), {"--log", c.path});
            }
            const ToolRun run = RunToolFor(lan, args);
            ::unsetenv("OSTRABEL_LOG");
            EXPECT_EQ(run.exitCode, 2) << Show(run);
            EXPECT_TRUE(Holds(run.err, "cannot open the log '" + c.path + "': " + c.reason)) << Show(run);
            EXPECT_TRUE(Holds(run.err, "nothing was sent")) << Show(run);
        }
    }
    EXPECT_TRUE(terminals.received(1).empty());
    char buffer[64];
    EXPECT_LE(::read(reader, buffer, sizeof buffer), 0) << "nothing reached the FIFO's reader";
    ::close(reader);
    ::close(listener);
}

}  // namespace
}  // namespace ostrabel::test
