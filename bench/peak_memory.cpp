// ostrabel_bench_peak_memory FILE PROGRAM [ARGUMENT...]
//
// Runs PROGRAM with its arguments (no shell, our standard streams), waits for
// it and writes its peak resident memory in KiB to FILE; exits with its exit
// status (128 + the signal when a signal ended it, 127 when it could not be
// started).
//
// Why a program of its own: the kernel counts into a process's peak the
// resident memory of the process that started it, as it was when the new
// program replaced it (a spawned child runs on its parent's memory until
// its exec).  A benchmark that starts the tool itself would see its own
// size, floods and all, as the tool's peak.  This program is small, so what
// it adds is small too; the flood benchmark measures that share and reports
// it beside the figures.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: ostrabel_bench_peak_memory FILE PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ); error != 0) {
        std::fprintf(stderr, "ostrabel_bench_peak_memory: cannot start %s: %s\n", argv[2], std::strerror(error));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("ostrabel_bench_peak_memory: wait4");
            return 127;
        }
    }
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr || std::fprintf(file, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(file) != 0) {
        std::fprintf(stderr, "ostrabel_bench_peak_memory: cannot write %s\n", argv[1]);
        return 127;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
