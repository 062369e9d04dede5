// Runs the real `ostrabel` program inside the PC host of a virtual LAN and
// collects what it printed and how it ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "virtual_lan.h"

namespace ostrabel::cli::test {

struct ToolRun {
    int exitCode = -1;
    std::string out;          // standard output
    std::string err;          // standard error
    long maxResidentKiB = 0;  // the most memory the tool held at any time
};

// The tool is started by a thread that has entered the PC host, so the tool
// and the link library in it bind and broadcast only there.
// Its standard input is `stdinPath` (nothing to read by default).
ToolRun RunTool(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args,
                const std::string& stdinPath = "/dev/null");

// The same as an ordinary user (nobody), without root's capabilities.
ToolRun RunToolAsUser(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args);

// The same with standard error on a terminal, as a person at a console has
// it (a pseudo-terminal, which writes each line end as "\r\n").
ToolRun RunToolOnTerminal(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args);

// The tool as RunTool starts it (with standard error on a terminal when
// `onTerminal`), sent `signal` once `ready` holds: looked at every 20 ms,
// for at most 30 s.
ToolRun RunToolAndSignal(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args,
                         const std::function<bool()>& ready, int signal, bool onTerminal = false);

// What a terminal shows on its last line after `written`: a carriage return
// goes back to the line's start, and what follows overwrites it.
std::string LastScreenLine(const std::string& written);

// Every line that a terminal shows after `written`, so.
std::vector<std::string> ScreenLines(const std::string& written);

// Path of the program under test.
std::string ToolPath();

// What every run of the tool that a test starts gets in its environment
// (SpawnOptions::environment): its inventory in a folder of this test
// program's own, root's or nobody's, never a real user's.
std::vector<std::string> ToolEnvironment(bool asUser = false);

// A run as a failed assertion shows it: the exit code and both outputs.
std::string Show(const ToolRun& run);

// A plan file for `apply` in a directory of its own, removed with it.
class PlanFile {
public:
    explicit PlanFile(const std::string& text);
    ~PlanFile();
    PlanFile(const PlanFile&) = delete;
    PlanFile& operator=(const PlanFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_, path_;
};

}  // namespace ostrabel::cli::test
