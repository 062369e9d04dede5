// How the terminal program meets a bad command line and a bad place to run:
// a clear message and a non-zero exit, before any socket is bound.
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "lan_fixture.h"

namespace ostrabel::test {
namespace {

struct Outcome {
    int status;
    std::string errors;
};

// Runs the terminal program with `args`, its error output captured.
Outcome RunTerminal(const std::vector<std::string>& args) {
    std::string command = SimulatedTerminals::program();
    for (const auto& a : args) {
        command += " '" + a + "'";
    }
    std::string errors;
    const int status = RunProgram({"/bin/sh", "-c", command + " 2>&1 >/dev/null </dev/null"}, &errors);
    return {status, errors};
}

TEST(TerminalProgram, RefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "no terminals: give --terminal NS, --prefix NSPREFIX --count N or --crowd NS"},
        {{"--status", "300", "--terminal", "x"}, "status takes a whole number from 0 to 255, not '300'"},
        {{"--terminal", "x,mac=0011223344"}, "terminal x: mac takes 12 hex digits"},
        {{"--terminal", "x,silent=sometimes"}, "silent takes none, commands, searches or all"},
        {{"--terminal", "x,colour=blue"}, "terminal x: unknown knob 'colour'"},
        {{"--terminal", "x,delay"}, "'delay' is not key=value"},
        {{"--reply-data", "abc", "--terminal", "x"}, "even number of hex digits"},
        {{"--prefix", "ob-t"}, "--prefix and --count go together"},
        {{"--terminal", "x", "--terminal", "x"}, "namespace x is named twice"},
        {{"--terminal", "x", "stray"}, "unexpected argument 'stray'"},
        {{"--events"}, "--events needs a value"},
        {{"--terminal", "198.18.16.5,silent=all"}, "an address names a crowd terminal, but there is no --crowd"},
        {{"--crowd", "c", "--terminal", "198.18.16.5,index=3"}, "give the crowd index=K instead"},
        {{"--crowd", "c,colour=blue"}, "crowd c: unknown knob 'colour'"},
        {{"--terminal", "c", "--crowd", "c"}, "namespace c is named as a terminal and as a crowd"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunTerminal(c.args);
        EXPECT_EQ(o.status, 2) << c.message;
        EXPECT_NE(o.errors.find(c.message), std::string::npos) << o.errors;
        EXPECT_NE(o.errors.find("usage: ostrabel-terminal"), std::string::npos);
    }
    EXPECT_EQ(RunTerminal({"--help"}).status, 0);
}

// Help and version go to standard output and exit 0, as scripts expect of them.
TEST(TerminalProgram, PrintsItsHelpAndVersionOnStandardOutput) {
    std::string help;
    EXPECT_EQ(RunProgram({SimulatedTerminals::program(), "--help"}, &help), 0);
    EXPECT_EQ(help.rfind("usage: ostrabel-terminal", 0), 0u) << help;
    std::string version;
    EXPECT_EQ(RunProgram({SimulatedTerminals::program(), "--version"}, &version), 0);
    EXPECT_EQ(version, "ostrabel-terminal " OSTRABEL_VERSION "\n");
}

TEST(TerminalProgram, RefusesAMissingNamespaceAndItsOwn) {
    const Outcome missing = RunTerminal({"--terminal", "obnothere-t1"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("no network namespace named obnothere-t1"), std::string::npos) << missing.errors;
    EXPECT_EQ(RunTerminal({"--terminal", "../net"}).status, 1);

    // Started inside the PC host and told to serve the PC host: that is the
    // namespace it started in, where it must never bind.
    VirtualLan lan(1);
    Outcome own;
    lan.RunIn(lan.pcNamespace(), [&] { own = RunTerminal({"--terminal", lan.pcNamespace()}); });
    EXPECT_EQ(own.status, 1);
    EXPECT_NE(own.errors.find("it is the network namespace this program started in"), std::string::npos) << own.errors;

    // A port already taken in the terminal's namespace.
    const UdpPeer taken(lan, lan.terminalNamespace(1));
    const Outcome busy = RunTerminal({"--terminal", lan.terminalNamespace(1)});
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.errors.find("cannot bind UDP port 5002: Address already in use"), std::string::npos) << busy.errors;
}

TEST(TerminalProgram, EndsWhenItsStandardInputCloses) {
    VirtualLan lan(1);
    char dir[] = "/tmp/ostrabel-stdin-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string events = std::string(dir) + "/events.jsonl";
    // popen hands us the program's standard input; pclose closes it and
    // waits for the program, which must end on its own.
    const std::string command = SimulatedTerminals::program() + " --events " + events +
                                " --until-stdin-closes --terminal " + lan.terminalNamespace(1);
    std::FILE* in = ::popen(command.c_str(), "w");
    ASSERT_NE(in, nullptr);
    std::string text;
    for (int i = 0; i < 2000 && text.find("\"ready\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(5ms);
        std::ifstream file(events);
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ASSERT_NE(text.find("\"ready\""), std::string::npos);
    const int status = ::pclose(in);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream file(events);
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"stopped\",\"reason\":\"standard input closed\""), std::string::npos) << text;
    std::remove(events.c_str());
    ::rmdir(dir);
}

TEST(TerminalProgram, AStopSignalDuringStartUpEndsItBeforeAnyTerminalIsMade) {
    // The signal is pending when the program starts (blocked and raised
    // before the exec), so it comes before the first terminal is made: the
    // program ends at once, without looking for the namespace it was given.
    char dir[] = "/tmp/ostrabel-start-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string events = std::string(dir) + "/events.jsonl";
    std::string program = SimulatedTerminals::program();
    std::vector<std::string> args = {program, "--events", events, "--terminal", "obnothere-t1"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        ::raise(SIGTERM);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream file(events);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"stopped\",\"reason\":\"a stop signal came during start-up\""), std::string::npos) << text;
    std::remove(events.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace ostrabel::test
