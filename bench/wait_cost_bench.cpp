// The cost of waiting: CPU time of the owner thread while SendCommand waits
// the full 5 s for a terminal that does not answer, and of the whole library
// while it listens idle for 10 s.  Beside them, for scale, a reply wait that
// polls its loop without sleeping, as a wait that loops on PeekMessage does.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "library_session.h"
#include "options.h"
#include "process_meter.h"
#include "report.h"
#include "simulated_terminal.h"
#include "stats.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kModeData[1] = {0x00};

struct Sample {
    double wall = 0, ownerCpu = 0, processCpu = 0;
    double OwnerShare() const { return wall > 0 ? ownerCpu / wall : 0; }
    double ProcessShare() const { return wall > 0 ? processCpu / wall : 0; }
};

// Runs body on the calling thread, so ownerCpu is the owner's time only when the owner makes the
// call. The CPU clocks are read outside the wall interval: wall covers body alone, while the CPU
// figures include the small cost of the readings.
template <typename Body>
Sample Measure(Body&& body) {
    const double thread0 = ThreadCpuSeconds();
    const double process0 = ProcessCpuSeconds();
    const auto wall0 = Clock::now();
    body();
    Sample s;
    s.wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    s.ownerCpu = ThreadCpuSeconds() - thread0;
    s.processCpu = ProcessCpuSeconds() - process0;
    return s;
}

// Takes a fraction: 0.005 becomes "0.500 %".
std::string Percent(double share) { return Fixed(share * 100, 3) + " %"; }

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv, {{"waits", "3"}, {"idle-ms", "10000"}, {"poll-ms", "1000"}, {"out", ""}});
        ostrabel::test::VirtualLan lan(1);
        lan.EnterPc();
        ostrabel::test::RequireTestNamespace();
        // The request reaches a terminal host, but nothing answers it.
        ostrabel::test::SimulatedTerminals terminal(lan, {"--silent", "all"});

        std::vector<Sample> waits;
        int unexpected = 0;
        Sample idle, polling;
        {
            LibrarySession link(nullptr);
            link.Listen();
            ConnectTcpTerminal(ostrabel::test::VirtualLan::terminalAddress(1).c_str(), kLinkPort);
            for (int i = 0; i < options.Integer("waits"); ++i) {
                std::int32_t status = 0;
                waits.push_back(Measure([&] { status = SendCommand(CmdSetMode, kModeData, 1, nullptr, 0); }));
                unexpected += status == StatusNoReply ? 0 : 1;
            }
            idle = Measure([&] { LibrarySession::RunLoopFor(std::chrono::milliseconds(options.Integer("idle-ms"))); });
            // A wait that passes over its loop again and again without sleeping.
            const auto until = Clock::now() + std::chrono::milliseconds(options.Integer("poll-ms"));
            polling = Measure([&] {
                while (Clock::now() < until) {
                    g_main_context_iteration(nullptr, FALSE);
                }
            });
        }

        Report report;
        report.Heading("3. The cost of waiting");
        report.Paragraph(
            "CPU time (getrusage: user plus system) of the owner thread, and of the whole process "
            "(owner, receive and send threads), while SendCommand waits for a reply that never "
            "comes (the request reaches a simulated terminal that is told to stay silent; the "
            "wait ends with status 80 after the default 5000 ms), and while the library listens "
            "idle. The program's idle figure is in section 5.");
        std::vector<std::vector<std::string>> rows;
        bool met = unexpected == 0 && !waits.empty();
        for (std::size_t i = 0; i < waits.size(); ++i) {
            const Sample& s = waits[i];
            met = met && s.OwnerShare() < 0.01;
            rows.push_back({"SendCommand wait " + std::to_string(i + 1) + ", no answer", Fixed(s.wall, 3) + " s",
                            Millis(s.ownerCpu), Percent(s.OwnerShare()), Millis(s.processCpu),
                            Percent(s.ProcessShare())});
        }
        rows.push_back({"library listening, idle loop", Fixed(idle.wall, 3) + " s", Millis(idle.ownerCpu),
                        Percent(idle.OwnerShare()), Millis(idle.processCpu), Percent(idle.ProcessShare())});
        rows.push_back({"for scale: a wait that polls without sleeping", Fixed(polling.wall, 3) + " s",
                        Millis(polling.ownerCpu), Percent(polling.OwnerShare()), Millis(polling.processCpu),
                        Percent(polling.ProcessShare())});
        report.Table({"what", "wall", "owner thread CPU", "share", "process CPU", "share"}, rows);
        if (unexpected > 0) {
            report.Paragraph("**" + std::to_string(unexpected) +
                             " wait(s) did not end with status 80**: something answered.");
        }
        report.Verdict("owner thread CPU under 1 % of the wall time during a 5 s wait", met, "");
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wait_cost_bench: %s\n", e.what());
        return 1;
    }
}
