// MainFormView: what the main window's presenter asks of a window.  Each
// toolkit has one thin view (Qt on Linux, Win32 on Windows) that owns the
// controls and does nothing but this; every rule of the handlers lives in
// MainFormPresenter.  Texts cross this boundary in UTF-8.
//
// Every call but WakeGuiThread comes on the GUI thread.
#pragma once

#include <string>
#include <vector>

namespace ostrabel::config {

// The window's buttons.
enum class FormButton { FindTerminal, SetServerIP, SetClientIP, SetMode };

// The window's text fields: four address masks and two port edits.
enum class FormField { ServerIP, ServerPort, ClientIP, ClientPort, Gateway, SubNet };

enum class BoxIcon { Information, Warning, Error };

// A modal box with one OK button, owned by the window.
struct OperatorBox {
    std::string text;
    std::string caption;
    BoxIcon icon = BoxIcon::Warning;
};

class MainFormView {
public:
    virtual ~MainFormView() = default;

    // The field's text as the operator sees it: an address mask keeps its
    // dots and reads an unfilled position as a blank.
    virtual std::string FieldText(FormField field) const = 0;
    // The index of the selected item of the mode group: 0 client, 1 server.
    virtual int ModeIndex() const = 0;
    // The tick of every line of the terminal list, in the list's order.  The
    // list holds the lines that the presenter appended since its last clear.
    virtual std::vector<bool> TickedLines() const = 0;

    // Appends one line at the end of the terminal list, unticked.
    virtual void AppendLine(const std::string& line) = 0;
    // Empties the terminal list, ticks and all.
    virtual void ClearLines() = 0;

    virtual void EnableButton(FormButton button, bool enabled) = 0;
    // The application's wait cursor on (the hour-glass) or back to normal;
    // calls come in pairs.
    virtual void SetWaitCursor(bool waiting) = 0;
    // Shows a modal box and returns when the operator has closed it.
    virtual void ShowBox(const OperatorBox& box) = 0;

    // Any thread: asks the GUI thread to call the presenter's
    // AppendQueuedLines soon.  Must not block and must not call back.
    virtual void WakeGuiThread() = 0;

    // Takes the window out of sight without closing it.
    virtual void HideWindow() = 0;
    // Asks the window to close once the running handler has returned.
    virtual void CloseWindow() = 0;

    // Whether the GUI thread's event loop delivers the link's replies, so
    // that the set commands can get their answers.
    virtual bool RepliesArrive() const = 0;
    // The running program's file, for the caption of the exception box.
    virtual std::string ProgramPath() const = 0;
};

}  // namespace ostrabel::config
