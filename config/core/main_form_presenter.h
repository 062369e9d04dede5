// MainFormPresenter: the main window's logic without any widget toolkit.  It
// owns the binding to the link (TDllCall) and the link's life-cycle, the
// window's state, the found terminals and the queue that carries them from
// the receive thread to the GUI thread, and every handler of the window.  A
// view (MainFormView) shows what it says and hands it the operator's clicks.
//
// Everything here runs on the GUI thread, the one that creates the presenter
// and so opens the link, except OnTerminalFound and QueueTerminalLine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "dll_call.h"
#include "found_terminals.h"
#include "link_library.h"
#include "main_form_view.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::config {

class MainFormPresenter {
public:
    MainFormPresenter(MainFormView& view, std::unique_ptr<LinkLibrary> library);
    // Takes the link down first if the window was never closed.
    ~MainFormPresenter();
    MainFormPresenter(const MainFormPresenter&) = delete;
    MainFormPresenter& operator=(const MainFormPresenter&) = delete;

    // Handlers, each for its event of the window.
    // Creation, once the controls exist: loads and binds the library, opens
    // the link and listens on the link port; what cannot work is disabled.
    void FormCreate();
    // The window has been shown for the first time: a link that does not work
    // is told now, so that the box has its owner on screen.
    void FormShow();
    // The operator asks to close.  True when the window may close now (the
    // link has been taken down); false during a wait, when the window is
    // hidden and closes by itself once the wait is over.
    bool FormCloseQuery();
    // Stops the link, closes it, unloads the library and frees the binding.
    // From here on no line is listed.  A second call does nothing.
    void FormClose();
    void btnFindTerminalClick();
    void btnSetServerIPClick();
    void btnSetClientIPClick();
    void btnSetModeClick();

    // A click of `button`, run through its handler inside the exception guard:
    // an exception that leaves the handler is shown in the standard exception
    // box and the window carries on as it was.
    void Click(FormButton button);

    // Any thread: hands a found terminal's line to the GUI thread, which
    // lists the lines in the order in which they were handed over.
    void QueueTerminalLine(std::string line);
    // GUI thread, after the view's WakeGuiThread: lists the queued lines.
    void AppendQueuedLines();

    // The binding: from FormCreate to FormClose.
    const std::unique_ptr<TDllCall>& FDllCall() const { return dllCall_; }
    // The found terminals, one for each line of the list.
    const FoundTerminals& terminals() const { return terminals_; }
    // What went wrong while the link was being set up, for the operator;
    // empty when the link works.
    const std::string& linkProblem() const { return linkProblem_; }
    // True while a set command waits for its reply.
    bool IsWaitingForReply() const { return waiting_; }

private:
    enum class LinkStage { Closed, Open, Listening };

    void OpenLink();
    void DisableLink(const std::string& problem);
    void ApplyWhatWorks();
    bool SearchWorks() const { return stage_ == LinkStage::Listening; }
    bool CommandsWork() const { return SearchWorks() && repliesArrive_; }

    template <typename Handler>
    void Guarded(Handler handler);
    void AppendTerminalLine(const std::string& line);
    bool RefuseWhileWaiting();
    // The selection check; the chosen line's parts when exactly one is ticked.
    std::optional<ListLineParts> SelectOne();
    void BeginBusy(FormButton button);
    void EndBusy(FormButton button);
    // The steps that both address commands take before they build their data:
    // the selection check, the target from the ticked line, the busy button
    // and the port text.  Empty when the command ends there.
    struct AddressCommandStart {
        ListLineParts parts;
        std::int32_t port = 0;
    };
    std::optional<AddressCommandStart> BeginAddressCommand(FormButton button, FormField portField);
    // Sends one setting command to the current target and returns the
    // reply's status, or StatusNoReply; waiting_ holds for as long as the
    // wait runs.
    std::int32_t SendSettingCommand(std::uint8_t command, const std::uint8_t* bytes, std::size_t length);
    void ReportResult(std::int32_t status, FormButton button);
    void Warn(const std::string& text);

    MainFormView& view_;
    std::unique_ptr<LinkLibrary> library_;
    std::unique_ptr<TDllCall> dllCall_;
    LoadedModule module_;  // the one owner of the loaded library
    LinkStage stage_ = LinkStage::Closed;
    bool repliesArrive_ = false;
    bool waiting_ = false;       // a SendCommand is in progress
    bool closePending_ = false;  // the window was closed during a wait
    bool closing_ = false;       // FormClose has begun: no more lines
    std::string linkProblem_;
    FoundTerminals terminals_;
    // Lines found on the receive thread and not yet listed, at most as many
    // as a search lists; the answers beyond them are only counted.
    std::mutex foundMutex_;
    std::vector<std::string> foundLines_;
    std::size_t foundOverflow_ = 0;
    // The operator has been told that this search found more than the list
    // holds.
    bool toldOverflow_ = false;
};

// The application's reference to the main window's presenter, set before
// FormCreate runs: the discovery callback has no context argument and reaches
// the window only through it.
extern std::atomic<MainFormPresenter*> frmMain;

// The discovery callback handed to OpenDevice.  Runs on the link's receive
// thread: it builds the list line there and queues it to the GUI thread.
void OSTRABEL_CALL OnTerminalFound(const DatagramRecord* record, std::int32_t size);

// The application's standard exception box for `message`: the message with
// its full stop, the program's title as caption, the error icon.
OperatorBox StandardExceptionBox(const std::string& programPath, const std::string& message);

}  // namespace ostrabel::config
