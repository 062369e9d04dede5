// Worker thread set-up and keeping the library's code mapped.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "src/platform/platform.h"

namespace ostrabel::platform {

void PrepareWorkerThread(const char* name, WorkerPriority priority) {
    ::pthread_setname_np(::pthread_self(), name);
    // Linux gives every thread its own nice value.  Two steps above the
    // creating thread for the receive thread, one for the send thread; a
    // process without the right to raise it simply keeps the old value.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) {
        return;
    }
    const int steps = priority == WorkerPriority::Highest ? 2 : 1;
    ::setpriority(PRIO_PROCESS, tid, current - steps);
}

void PinOwnModule() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&PinOwnModule), &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    // RTLD_NOLOAD finds the copy that is already mapped; RTLD_NODELETE keeps
    // it mapped after the last dlclose.  The handle is deliberately never
    // closed.
    ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace ostrabel::platform
