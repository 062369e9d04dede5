// pOstrabel for Windows: finds the network terminals on the LAN and sets
// their addresses and working mode.  No command line, no settings: every
// start shows the same defaults.
#include <windows.h>

#include <exception>
#include <string>

#include "frm_main.h"
#include "main_form_presenter.h"
#include "platform/dynamic_library.h"

namespace {

int Run() {
    ostrabel::config::win32::TfrmMain window;
    window.Show();
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab and the arrow keys move between the controls.
        if (window.handle() != nullptr && ::IsDialogMessageW(window.handle(), &message)) {
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}

void ShowStandardExceptionBox(const std::string& message) {
    using namespace ostrabel::config;
    win32::ShowMessageBox(nullptr, StandardExceptionBox(ostrabel::platform::ProgramPath(), message));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // No library of this program is ever looked up in the current directory.
    ::SetDllDirectoryW(L"");
    try {
        Run();
    } catch (const std::exception& error) {
        ShowStandardExceptionBox(error.what());
    } catch (...) {
        // Whatever else was thrown is shown like an exception with an empty
        // message.
        ShowStandardExceptionBox(std::string());
    }
    return 0;
}
