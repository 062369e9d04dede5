// Worker thread set-up and keeping the library's code mapped.
#include <windows.h>

#include "src/platform/platform.h"

namespace ostrabel::platform {

void PrepareWorkerThread(const char*, WorkerPriority priority) {
    // Thread names need Windows 10 and are left out.  The receive thread runs
    // at the highest priority and the send thread above normal, so that a
    // busy program delays neither.
    ::SetThreadPriority(::GetCurrentThread(),
                        priority == WorkerPriority::Highest ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_ABOVE_NORMAL);
}

void PinOwnModule() {
    // The module that holds this very function, pinned: FreeLibrary no longer
    // unmaps it, however often it is called.
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&PinOwnModule)), &module);
}

}  // namespace ostrabel::platform
