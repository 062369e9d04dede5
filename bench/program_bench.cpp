// The program: how long from its start until its window is on screen, with
// the link's one-second settling wait reported apart; its CPU use while it sits
// idle; its resident memory idle and after listing 1000 terminals; and, for
// section 1, how many lines the window's list shows after each search.
//
// The program under measurement is program_window (the window and start-up of
// pOstrabel, with time stamps), started inside the PC host of a LAN that this
// benchmark makes, with Qt's offscreen platform.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "answering_terminals.h"
#include "child_process.h"
#include "library_session.h"
#include "options.h"
#include "process_meter.h"
#include "report.h"
#include "simulated_terminal.h"
#include "stats.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using ostrabel::test::BesideThisProgram;
using ostrabel::test::ChildProcess;
using ostrabel::test::SpawnOptions;
using std::chrono::milliseconds;

double StampOf(const std::string& line) {
    std::istringstream words(line);
    std::string word;
    double value = 0;
    words >> word >> value;
    return value;
}

struct Start {
    double toMain = 0, toCreated = 0, toShown = 0;  // seconds since the spawn
};

struct ProgramOptions {
    std::string window, library, netns;
};

std::unique_ptr<ChildProcess> Launch(const ProgramOptions& o) {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{o.window, "--netns", o.netns, "--library", o.library},
        SpawnOptions{.environment = {"QT_QPA_PLATFORM=offscreen"}});
}

Start WaitUntilShown(ChildProcess& child) {
    Start s;
    s.toMain = StampOf(child.Expect("main", milliseconds(20000))) - child.startedAt();
    const std::string created = child.Expect("created", milliseconds(20000));
    s.toCreated = StampOf(created) - child.startedAt();
    const auto next = child.ReadLine(milliseconds(20000));
    if (!next || next->rfind("shown", 0) != 0) {
        throw std::runtime_error("the window was not shown: " + next.value_or("no answer"));
    }
    s.toShown = StampOf(*next) - child.startedAt();
    return s;
}

long KibOf(const std::string& rssLine) {
    std::istringstream words(rssLine);
    std::string word;
    long kib = 0;
    words >> word >> kib;
    return kib;
}

// The program's own CPU seconds; asking costs it a few microseconds.
double CpuOf(ChildProcess& child) {
    child.Send("cpu");
    return StampOf(child.Expect("cpu", milliseconds(5000)));
}

// Resident memory of the real pOstrabel, idle after its start, as a check on
// the figure of the program under measurement (which adds only a command
// reader).  Nothing else can be read from outside without a hook.
long RealProgramResidentKib(const std::string& path, int settleMs) {
    if (::access(path.c_str(), X_OK) != 0) {
        return -1;
    }
    ChildProcess real({path}, {.environment = {"QT_QPA_PLATFORM=offscreen"}});
    std::this_thread::sleep_for(milliseconds(settleMs));
    const long kib = ResidentKibOf(real.pid());
    real.Terminate();
    return kib;
}

struct Listing {
    int lines = 0, distinct = 0, ms = 0;
};

Listing Search(ChildProcess& child, int wanted, int timeoutMs) {
    child.Send("search " + std::to_string(wanted) + " " + std::to_string(timeoutMs));
    std::istringstream words(child.Expect("listed", milliseconds(timeoutMs + 10000)));
    std::string word;
    Listing l;
    words >> word >> l.lines >> l.distinct >> l.ms;
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"starts", "5"},
                               {"idle-ms", "10000"},
                               {"terminals", "250,1000"},
                               {"jitter", "50"},
                               {"searches", "20"},
                               {"window", BesideThisProgram("ostrabel_bench_window")},
                               {"library", BesideThisProgram("../lib/libOstrabel.so")},
                               {"program", BesideThisProgram("pOstrabel")},
                               {"out", ""},
                               {"list-out", ""}});
        std::vector<int> sizes = options.Integers("terminals");
        ostrabel::test::VirtualLan lan(LayoutFor(sizes));
        lan.EnterPc();
        ostrabel::test::RequireTestNamespace();
        const ProgramOptions program{options.Text("window"), options.Text("library"), lan.pcNamespace()};

        // The library's StartServerListen on its own, for the part of the
        // start-up that is its settling wait; taken between the program's
        // starts, on the same host, once the LAN has settled.
        std::vector<double> listens;
        auto timeListen = [&] {
            LibrarySession link(nullptr);
            listens.push_back(link.Listen().count());
        };
        std::vector<double> toMain, toCreated, toShown;
        for (int i = 0; i < options.Integer("starts"); ++i) {
            auto child = Launch(program);
            const Start s = WaitUntilShown(*child);
            toMain.push_back(s.toMain);
            toCreated.push_back(s.toCreated);
            toShown.push_back(s.toShown);
            child->Send("quit");
            child->Finish(milliseconds(10000));
            timeListen();
        }
        const Summary listen = Summarize(listens);
        if (std::getenv("BENCH_TRACE") != nullptr) {
            for (double l : listens) {
                std::fprintf(stderr, "  StartServerListen alone: %.1f ms\n", l * 1e3);
            }
        }

        const long realRss = RealProgramResidentKib(options.Text("program"), 3000);

        // One more start that stays: idle, then the searches.
        auto child = Launch(program);
        WaitUntilShown(*child);
        std::this_thread::sleep_for(milliseconds(500));
        const double cpu0 = CpuOf(*child);
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(milliseconds(options.Integer("idle-ms")));
        const double idleCpu = CpuOf(*child) - cpu0;
        const double idleWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        child->Send("rss");
        const long rssIdle = KibOf(child->Expect("rss", milliseconds(5000)));

        struct ScenarioListing {
            int n, jitter;
            std::vector<Listing> searches;
            long rssAfterFirst = 0;
            std::string missing;
        };
        std::vector<ScenarioListing> listings;
        std::sort(sizes.begin(), sizes.end(), std::greater<>());  // the largest list first, for its memory
        for (int jitter : {0, options.Integer("jitter")}) {
            for (int n : sizes) {
                std::fprintf(stderr, "program: window list, N = %d, jitter %d ms\n", n, jitter);
                std::vector<std::string> knobs;
                if (jitter > 0) {
                    knobs = {"--jitter", std::to_string(jitter)};
                }
                ScenarioListing s{n, jitter, {}, 0, {}};
                std::unique_ptr<AnsweringTerminals> terminals;
                try {
                    terminals = std::make_unique<AnsweringTerminals>(lan, n, knobs);
                } catch (const std::exception& e) {
                    s.missing = e.what();
                    listings.push_back(s);
                    continue;
                }
                for (int i = 0; i < options.Integer("searches"); ++i) {
                    s.searches.push_back(Search(*child, n, jitter + 1000));
                    if (i == 0) {
                        child->Send("rss");
                        s.rssAfterFirst = KibOf(child->Expect("rss", milliseconds(5000)));
                    }
                }
                listings.push_back(s);
            }
        }
        child->Send("rss");
        const std::string last = child->Expect("rss", milliseconds(5000));
        std::istringstream lastWords(last);
        std::string word;
        long rssEnd = 0, rssPeak = 0;
        lastWords >> word >> rssEnd >> rssPeak;
        child->Send("quit");
        child->Finish(milliseconds(10000));

        const Summary main = Summarize(toMain), created = Summarize(toCreated), shown = Summarize(toShown);
        Report report;
        report.Heading("5. The program");
        report.Paragraph(
            "The program under measurement is the window and start-up of pOstrabel "
            "(bench/program_window.cpp: the application object, the main window with its "
            "FormCreate, the message loop; plus time stamps on standard output), on Qt's "
            "offscreen platform inside the PC host. Times count from just before the process "
            "is spawned (CLOCK_MONOTONIC, shared by both processes); *shown* is the window's "
            "first paint. Medians of " +
            std::to_string(shown.count) + " starts.");
        report.Table({"start-up", "median", "slowest"},
                     {{"process start to main()", Millis(main.median), Millis(main.max)},
                      {"to the window created (FormCreate done: library loaded, opened, listening)",
                       Millis(created.median), Millis(created.max)},
                      {"to the window shown", Millis(shown.median), Millis(shown.max)},
                      {"of which StartServerListen (its 1000 ms settling wait), measured alone", Millis(listen.median),
                       Millis(listen.max)},
                      {"to the window shown, without that wait", Millis(shown.median - listen.median), ""}});
        report.Table({"idle program", "value"},
                     {{"CPU over " + Fixed(idleWall, 1) + " s idle (all threads)",
                       Millis(idleCpu) + " = " + Fixed(idleCpu / idleWall * 100, 3) + " %"},
                      {"resident memory, idle after start", std::to_string(rssIdle) + " KiB"},
                      {"the same for pOstrabel itself (3 s after its start)",
                       realRss < 0 ? std::string("not built") : std::to_string(realRss) + " KiB"}});
        report.Verdict("idle program under 1 % CPU", idleCpu / idleWall < 0.01, "");

        std::vector<std::vector<std::string>> memoryRows;
        for (const auto& s : listings) {
            if (s.jitter == 0 && s.missing.empty()) {
                memoryRows.push_back({"after listing " + std::to_string(s.n) + " terminals",
                                      std::to_string(s.rssAfterFirst) + " KiB",
                                      "+" + std::to_string(s.rssAfterFirst - rssIdle) + " KiB"});
            }
        }
        memoryRows.push_back({"at the end of all searches", std::to_string(rssEnd) + " KiB",
                              "+" + std::to_string(rssEnd - rssIdle) + " KiB"});
        memoryRows.push_back({"peak (VmHWM)", std::to_string(rssPeak) + " KiB", ""});
        report.Table({"resident memory", "VmRSS", "over idle"}, memoryRows);

        report.Save(options.Text("out"));

        // The window's list belongs with the discovery figures of section 1.
        Report list;
        list.Heading("The window's list", 3);
        list.Paragraph("The same scenarios through the program's window (section 5 says how it runs), " +
                       std::to_string(options.Integer("searches")) +
                       " searches each: a click on \"广播查找设备\", then the lines of "
                       "the list once N are there or 1 s after the spread has passed.");
        std::vector<std::vector<std::string>> rows;
        bool allListed = true;
        std::string missing;
        for (const auto& s : listings) {
            if (!s.missing.empty()) {
                allListed = false;
                missing += (missing.empty() ? "" : "; ") + std::string("N = ") + std::to_string(s.n) +
                           (s.jitter == 0 ? ", at once" : ", spread") + ": " + s.missing;
                continue;
            }
            int complete = 0;
            std::vector<double> lines, ms;
            for (const auto& l : s.searches) {
                complete += l.distinct == s.n ? 1 : 0;
                lines.push_back(l.distinct);
                if (l.distinct == s.n) {
                    ms.push_back(l.ms);
                }
            }
            allListed = allListed && complete == static_cast<int>(s.searches.size());
            const Summary ls = Summarize(lines), t = Summarize(ms);
            rows.push_back({std::to_string(s.n), s.jitter == 0 ? "at once" : "0–" + std::to_string(s.jitter) + " ms",
                            std::to_string(complete) + " / " + std::to_string(s.searches.size()),
                            Fixed(ls.min, 0) + " / " + Fixed(ls.median, 0),
                            ms.empty() ? "–" : Fixed(t.median, 0) + " ms"});
        }
        list.Table({"N", "answers", "searches with N lines", "lines: fewest / median",
                    "click to N lines: median (2 ms steps)"},
                   rows);
        if (!missing.empty()) {
            list.Paragraph("**Not measured:** " + missing + ".");
        }
        list.Verdict("N of N lines in the window's list after every search, up to N = 1000", allListed,
                     missing.empty() ? "" : "some N not measured");
        list.Save(options.Text("list-out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "program_bench: %s\n", e.what());
        return 1;
    }
}
