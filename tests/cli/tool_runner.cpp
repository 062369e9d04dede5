#include "tool_runner.h"

#include <sys/resource.h>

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

std::string ToolPath() { return OSTRABEL_TOOL_PATH; }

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

}  // namespace ostrabel::cli::test
