// TfrmMain: the program's one window on Windows, native Win32.  It owns the
// controls (made from the window's layout table, window_layout.h), fonts and brushes, and hands
// every event to the window's presenter, which holds all of the window's
// rules.  One window procedure hands each message to a small handler.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "link_loader.h"
#include "main_form_presenter.h"
#include "main_form_view.h"
#include "win_handles.h"

namespace ostrabel::config::win32 {

// Posted to the window: the receive thread has found lines.
inline constexpr UINT WM_FOUND_LINES = WM_APP + 1;
// Posted once the window is first shown: tell what does not work.
inline constexpr UINT WM_FIRST_SHOWN = WM_APP + 2;

class TfrmMain : private MainFormView {
public:
    struct Options {
        // Absolute paths tried for the link library, in order; by default
        // the program's own folder.
        std::vector<std::string> libraryCandidates = DefaultLibraryCandidates();
        // Whether closing the window ends the thread's message loop.
        bool quitOnClose = true;
    };

    // Creates the window (hidden) with its controls; this runs FormCreate.
    TfrmMain() : TfrmMain(Options{}) {}
    explicit TfrmMain(Options options);
    ~TfrmMain() override;
    TfrmMain(const TfrmMain&) = delete;
    TfrmMain& operator=(const TfrmMain&) = delete;

    // The window, null once it has been destroyed.
    HWND handle() const { return window_.get(); }
    HWND control(int id) const { return ::GetDlgItem(window_.get(), id); }
    MainFormPresenter& presenter() { return presenter_; }
    // Whether the wait cursor is on.
    bool waitCursor() const { return waitCursors_ > 0; }

    // Shows the window centred on the screen.
    void Show(int how = SW_SHOWNORMAL);

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnCreate(HWND window, LPCREATESTRUCTW create);
    void OnCommand(HWND window, int id, HWND control, UINT code);
    void OnDrawItem(HWND window, const DRAWITEMSTRUCT* item);
    void OnMeasureItem(HWND window, MEASUREITEMSTRUCT* item);
    HBRUSH OnCtlColorEdit(HWND window, HDC dc, HWND edit, int type);
    HBRUSH OnCtlColorStatic(HWND window, HDC dc, HWND control, int type);
    BOOL OnSetCursor(HWND window, HWND under, UINT hitTest, UINT message);
    void OnShowWindow(HWND window, BOOL shown, UINT status);
    void OnClose(HWND window);
    void OnDestroy(HWND window);

    void CreateControls(HWND window);

    // MainFormView.
    std::string FieldText(FormField field) const override;
    int ModeIndex() const override;
    std::vector<bool> TickedLines() const override;
    void AppendLine(const std::string& line) override;
    void ClearLines() override;
    void EnableButton(FormButton button, bool enabled) override;
    void SetWaitCursor(bool waiting) override;
    void ShowBox(const OperatorBox& box) override;
    void WakeGuiThread() override;
    void HideWindow() override;
    void CloseWindow() override;
    bool RepliesArrive() const override { return true; }
    std::string ProgramPath() const override;

    Options options_;
    UniqueFont windowFont_;
    UniqueFont editFont_;
    UniqueBrush faceBrush_;
    UniqueBrush editBrush_;
    MainFormPresenter presenter_;
    UniqueWindow window_;
    int waitCursors_ = 0;
    bool shown_ = false;
};

// Shows `box` owned by `owner` (which may be null).
void ShowMessageBox(HWND owner, const OperatorBox& box);

}  // namespace ostrabel::config::win32
