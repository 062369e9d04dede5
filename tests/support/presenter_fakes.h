// The presenter's fakes, for any test of the window's rules without a LAN or
// a toolkit: a fake link behind a fake binding, which notes every call and
// answers as it is told, and a fake view, which notes what the presenter
// shows.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "link_library.h"
#include "main_form_view.h"
#include "operator_texts.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::config::fakes {

using test::Bytes;

// What the fake link is told to do and what it was asked.  The entry points
// are plain functions without context, as the real ones are, so the state
// is one per program.
struct FakeLink {
    // Set-up.
    bool loads = true;
    const char* missingExport = nullptr;  // Bind stops at this name
    std::int32_t openResult = 1;
    std::int32_t listenResult = 1;
    std::int32_t status = StatusSuccess;
    // Runs inside SendCommand, as the GUI thread's events do during a wait.
    std::function<void()> duringWait;

    // Observed.
    std::vector<std::string> calls;
    std::string target;
    std::vector<Bytes> commands;  // command byte, then the data
    DiscoveryCallback callback = nullptr;
    int unloads = 0;
};

// The fake link of the running test; null between tests.
extern FakeLink* g_link;
// The fake module's handle points here.
extern int g_module;

// The binding to the fake link: a module that "loads" unless told not to,
// and exports that stop at `missingExport`, as the real binding does.
class FakeLinkLibrary : public LinkLibrary {
public:
    std::string FileName() const override { return "Ostrabel.dll"; }
    LoadedLibrary Load() override;
    bool Bind(TDllCall& call) override;
    void Unload(platform::LibraryHandle handle) override;
};

// One box as the operator saw it, and the window's state at that moment.
struct SeenBox {
    OperatorBox box;
    bool waitCursor = false;
    std::map<FormButton, bool> enabled;
};

class FakeView : public MainFormView {
public:
    std::map<FormField, std::string> fields = {
        {FormField::ServerIP, "192.168.1  .100"}, {FormField::ServerPort, "5020"},
        {FormField::ClientIP, "192.168.1  .100"}, {FormField::ClientPort, "5020"},
        {FormField::Gateway, "192.168.1  .1  "},  {FormField::SubNet, "255.255.255.0  "},
    };
    int mode = 0;
    std::vector<std::string> lines;
    std::vector<bool> ticks;
    std::map<FormButton, bool> enabled;
    int waitCursors = 0;  // how many are on
    std::vector<SeenBox> boxes;
    std::function<void()> onBox;  // runs while a box is open
    int wakes = 0;
    bool hidden = false;
    int closeRequests = 0;
    bool repliesArrive = true;
    std::function<void()> onFieldRead;

    std::string FieldText(FormField field) const override {
        if (onFieldRead) {
            onFieldRead();
        }
        return fields.at(field);
    }
    int ModeIndex() const override { return mode; }
    std::vector<bool> TickedLines() const override { return ticks; }
    void AppendLine(const std::string& line) override {
        lines.push_back(line);
        ticks.push_back(false);
    }
    void ClearLines() override {
        lines.clear();
        ticks.clear();
    }
    void EnableButton(FormButton button, bool on) override { enabled[button] = on; }
    void SetWaitCursor(bool waiting) override { waitCursors += waiting ? 1 : -1; }
    void ShowBox(const OperatorBox& box) override {
        boxes.push_back({box, waitCursors > 0, enabled});
        if (onBox) {
            onBox();
        }
    }
    void WakeGuiThread() override { ++wakes; }
    void HideWindow() override { hidden = true; }
    void CloseWindow() override { ++closeRequests; }
    bool RepliesArrive() const override { return repliesArrive; }
    std::string ProgramPath() const override { return "C:\\Program Files\\Ostrabel\\pOstrabel.exe"; }

    void Tick(std::initializer_list<int> indexes) {
        for (const int i : indexes) {
            ticks.at(static_cast<std::size_t>(i)) = true;
        }
    }
};

}  // namespace ostrabel::config::fakes
