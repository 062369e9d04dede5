#include "tool_runner.h"

#include <sys/resource.h>

#include <cstdlib>

#include "child_process.h"

namespace ostrabel::cli::test {
namespace {

ToolRun Spawn(const std::vector<std::string>& argv, const std::string& stdinPath) {
    ostrabel::test::SpawnOptions options;
    options.input = ostrabel::test::Stream::File;
    options.inputPath = stdinPath;
    options.errors = ostrabel::test::Stream::Pipe;
    ostrabel::test::ChildProcess child(argv, options);
    ToolRun run;
    child.readToEnd(&run.out, &run.err);
    rusage usage{};
    run.exitCode = child.wait(&usage);
    run.maxResidentKiB = usage.ru_maxrss;
    return run;
}

}  // namespace

std::string ToolPath() {
    // Another build of the tool, to show that a fault test fails against it.
    const char* other = std::getenv("OSTRABEL_TEST_TOOL");
    return other != nullptr && *other != '\0' ? other : OSTRABEL_TOOL_PATH;
}

ToolRun RunTool(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args,
                const std::string& stdinPath) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    lan.runIn(lan.pcNamespace(), [&] {
        ostrabel::test::RequireTestNamespace();
        run = Spawn(argv, stdinPath);
    });
    return run;
}

ToolRun RunToolAsUser(const ostrabel::test::VirtualLan& lan, const std::vector<std::string>& args) {
    // setpriv changes the user and drops every capability before it starts
    // the tool, which then has what any user of the PC has.
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--inh-caps=-all", "--", ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    lan.runIn(lan.pcNamespace(), [&] {
        ostrabel::test::RequireTestNamespace();
        run = Spawn(argv, "/dev/null");
    });
    return run;
}

}  // namespace ostrabel::cli::test
