#include "main_form_presenter.h"

#include <exception>
#include <utility>

#include "exception_text.h"
#include "operator_texts.h"

namespace ostrabel::config {

std::atomic<MainFormPresenter*> frmMain{nullptr};

namespace {

// The link library takes this text to mean every local interface.
constexpr const char* kListenAddress = "127.0.0.1";
// The search's target: the address text is carried but never chooses the
// destination, since every datagram is a broadcast.
constexpr const char* kSearchAddress = "0.0.0.0";

}  // namespace

MainFormPresenter::MainFormPresenter(MainFormView& view, std::unique_ptr<LinkLibrary> library)
    : view_(view), library_(std::move(library)) {
    frmMain.store(this);
}

MainFormPresenter::~MainFormPresenter() {
    // A window that is destroyed without having been closed still takes the
    // link down first, so that no callback can reach a freed window.
    FormClose();
    MainFormPresenter* self = this;
    frmMain.compare_exchange_strong(self, nullptr);
}

void MainFormPresenter::FormCreate() {
    OpenLink();
    ApplyWhatWorks();
}

void MainFormPresenter::OpenLink() {
    dllCall_ = std::make_unique<TDllCall>();
    TDllCall& call = *dllCall_;

    const LoadedLibrary loaded = library_->Load();
    call.FLibHandle = loaded.handle;
    if (loaded.handle == nullptr) {
        DisableLink(TextCannotLoad(library_->FileName(), loaded.error));
        return;
    }
    module_ = LoadedModule(*library_, loaded.handle);

    if (!library_->Bind(call)) {
        DisableLink(TextMissingExport(loaded.path, call.missingExport != nullptr ? call.missingExport : ""));
        // A library without its first two exports has been unloaded by the
        // binding already; it is never unloaded twice.  No entry point of it
        // is called from here on.
        if (call.libraryUnloaded) {
            module_.Forget();
        } else {
            module_.Unload();
        }
        call.FLibHandle = nullptr;
        return;
    }

    if (call.OpenDevice(&OnTerminalFound) == 0) {
        DisableLink(TextCannotOpen());
        return;
    }
    stage_ = LinkStage::Open;

    if (call.StartServerListen(kListenAddress, kLinkPort) == 0) {
        DisableLink(TextPortTaken(kLinkPort));
        return;
    }
    stage_ = LinkStage::Listening;

    // Discovery answers still arrive without the replies' loop, so only the
    // search stays available then.
    repliesArrive_ = view_.RepliesArrive();
    if (!repliesArrive_) {
        DisableLink(TextRepliesCannotArrive());
    }
}

void MainFormPresenter::DisableLink(const std::string& problem) {
    if (!linkProblem_.empty()) {
        linkProblem_ += kProblemSeparator;
    }
    linkProblem_ += problem;
}

void MainFormPresenter::ApplyWhatWorks() {
    view_.EnableButton(FormButton::FindTerminal, SearchWorks());
    view_.EnableButton(FormButton::SetServerIP, CommandsWork());
    view_.EnableButton(FormButton::SetClientIP, CommandsWork());
    view_.EnableButton(FormButton::SetMode, CommandsWork());
}

void MainFormPresenter::FormShow() {
    if (!linkProblem_.empty()) {
        Warn(linkProblem_);
    }
}

bool MainFormPresenter::FormCloseQuery() {
    if (waiting_) {
        // The link must not be closed under a command that still waits in it:
        // the window goes out of sight now and closes when the wait is over.
        closePending_ = true;
        view_.HideWindow();
        return false;
    }
    FormClose();
    return true;
}

void MainFormPresenter::FormClose() {
    if (closing_) {
        return;
    }
    // From here on no line is listed, whatever is still in transit.
    closing_ = true;
    if (!dllCall_) {
        return;
    }
    if (stage_ != LinkStage::Closed) {
        // Stopping ends the receive thread: no callback runs after this.
        dllCall_->StopServerListen();
        dllCall_->CloseDevice();
        stage_ = LinkStage::Closed;
    }
    {
        // Lines still in transit are dropped.
        std::lock_guard lock(foundMutex_);
        foundLines_.clear();
    }
    module_.Unload();
    dllCall_->FLibHandle = nullptr;
    dllCall_.reset();
}

template <typename Handler>
void MainFormPresenter::Guarded(Handler handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        view_.ShowBox(StandardExceptionBox(view_.ProgramPath(), error.what()));
    } catch (...) {
        // Whatever else was thrown is shown like an exception with an empty
        // message.
        view_.ShowBox(StandardExceptionBox(view_.ProgramPath(), std::string()));
    }
}

void MainFormPresenter::Click(FormButton button) {
    Guarded([this, button] {
        switch (button) {
            case FormButton::FindTerminal: btnFindTerminalClick(); break;
            case FormButton::SetServerIP: btnSetServerIPClick(); break;
            case FormButton::SetClientIP: btnSetClientIPClick(); break;
            case FormButton::SetMode: btnSetModeClick(); break;
        }
    });
}

void MainFormPresenter::Warn(const std::string& text) { view_.ShowBox({text, kCaptionWarning, BoxIcon::Warning}); }

void MainFormPresenter::QueueTerminalLine(std::string line) {
    bool first = false;
    {
        std::lock_guard lock(foundMutex_);
        first = foundLines_.empty() && foundOverflow_ == 0;
        // A flood between two passes of the GUI thread must not grow the
        // queue without bound: more lines than a search lists are counted.
        if (foundLines_.size() >= FoundTerminals::kMaxLines) {
            ++foundOverflow_;
        } else {
            foundLines_.push_back(std::move(line));
        }
    }
    // One wake takes every line that has come in before the GUI thread runs.
    if (first) {
        view_.WakeGuiThread();
    }
}

void MainFormPresenter::AppendQueuedLines() {
    std::vector<std::string> lines;
    std::size_t overflow = 0;
    {
        std::lock_guard lock(foundMutex_);
        lines.swap(foundLines_);
        overflow = std::exchange(foundOverflow_, 0);
    }
    for (const auto& line : lines) {
        AppendTerminalLine(line);
    }
    if (closing_) {
        return;
    }
    terminals_.CountUnlisted(overflow);
    // Once per search, when what has come in so far is listed.
    if (terminals_.unlisted() > 0 && !toldOverflow_) {
        toldOverflow_ = true;
        Warn(TextTooManyAnswers(FoundTerminals::kMaxLines));
    }
}

void MainFormPresenter::AppendTerminalLine(const std::string& line) {
    if (closing_) {
        return;
    }
    if (terminals_.Add(line)) {
        view_.AppendLine(line);
    }
}

void MainFormPresenter::btnFindTerminalClick() {
    if (!SearchWorks()) {
        return;
    }
    dllCall_->ConnectTcpTerminal(kSearchAddress, kLinkPort);
    const auto request = DiscoveryRequest();
    terminals_.Clear();
    toldOverflow_ = false;
    view_.ClearLines();
    dllCall_->WriteTcpData(request.data(), static_cast<std::int32_t>(request.size()));
}

bool MainFormPresenter::RefuseWhileWaiting() {
    if (!waiting_) {
        return false;
    }
    // The link waits for one reply at a time; a second command now would
    // take the first one's reply for its own.
    Warn(kTextStillWaiting);
    return true;
}

std::optional<ListLineParts> MainFormPresenter::SelectOne() {
    const Selection selection = CheckSelection(view_.TickedLines());
    if (const auto refusal = SelectionRefusal(selection)) {
        Warn(*refusal);
        return std::nullopt;
    }
    const auto chosen = static_cast<std::size_t>(selection.chosen);
    if (chosen >= terminals_.size()) {
        // A tick on a line that no search listed names no terminal.
        Warn(kTextSelectOne);
        return std::nullopt;
    }
    return terminals_.at(chosen).parts;
}

void MainFormPresenter::BeginBusy(FormButton button) {
    view_.EnableButton(button, false);
    view_.SetWaitCursor(true);
}

void MainFormPresenter::EndBusy(FormButton button) {
    // Left disabled when the link cannot carry commands.
    view_.EnableButton(button, CommandsWork());
    view_.SetWaitCursor(false);
}

std::int32_t MainFormPresenter::SendSettingCommand(std::uint8_t command, const std::uint8_t* bytes,
                                                   std::size_t length) {
    struct Waiting {
        bool& flag;
        explicit Waiting(bool& f) : flag(f) { flag = true; }
        ~Waiting() { flag = false; }
    } waiting(waiting_);
    return dllCall_->SendCommand(command, bytes, static_cast<std::int32_t>(length), nullptr, 0);
}

void MainFormPresenter::ReportResult(std::int32_t status, FormButton button) {
    if (closePending_) {
        // The operator closed the window during the wait: no box for a
        // window that is gone; finish the close now that the link is idle.
        EndBusy(button);
        view_.CloseWindow();
        return;
    }
    if (status == StatusSuccess) {
        view_.ShowBox({kTextSetSucceeded, kCaptionInformation, BoxIcon::Information});
    } else {
        Warn(kTextSetFailed);
    }
    EndBusy(button);
}

std::optional<MainFormPresenter::AddressCommandStart> MainFormPresenter::BeginAddressCommand(FormButton button,
                                                                                             FormField portField) {
    if (!CommandsWork() || RefuseWhileWaiting()) {
        return std::nullopt;
    }
    auto parts = SelectOne();
    if (!parts) {
        return std::nullopt;
    }
    AddressCommandStart start;
    start.parts = std::move(*parts);
    dllCall_->ConnectTcpTerminal(start.parts.ip.c_str(), kLinkPort);
    BeginBusy(button);
    // A port text that is no number ends the command here, with the target
    // already set; the button comes back before the exception box shows.
    try {
        start.port = PortFromText(view_.FieldText(portField));
    } catch (...) {
        EndBusy(button);
        throw;
    }
    return start;
}

void MainFormPresenter::btnSetServerIPClick() {
    const auto start = BeginAddressCommand(FormButton::SetServerIP, FormField::ServerPort);
    if (!start) {
        return;
    }
    const auto payload = ServerAddressData(start->port, view_.FieldText(FormField::ServerIP), start->parts.mac);
    ReportResult(SendSettingCommand(CmdSetServerAddress, payload.data(), payload.size()), FormButton::SetServerIP);
}

void MainFormPresenter::btnSetClientIPClick() {
    const auto start = BeginAddressCommand(FormButton::SetClientIP, FormField::ClientPort);
    if (!start) {
        return;
    }
    const auto payload =
        ClientAddressData(view_.FieldText(FormField::ClientIP), start->port, view_.FieldText(FormField::Gateway),
                          view_.FieldText(FormField::SubNet), start->parts.mac);
    ReportResult(SendSettingCommand(CmdSetClientAddress, payload.data(), payload.size()), FormButton::SetClientIP);
}

void MainFormPresenter::btnSetModeClick() {
    if (!CommandsWork() || RefuseWhileWaiting()) {
        return;
    }
    if (!SelectOne()) {
        return;
    }
    // No target is set here: the command goes out on the current one, which
    // the search or the last address command set.
    BeginBusy(FormButton::SetMode);
    const auto payload = TerminalMode(view_.ModeIndex());
    ReportResult(SendSettingCommand(CmdSetMode, payload.data(), payload.size()), FormButton::SetMode);
}

void OSTRABEL_CALL OnTerminalFound(const DatagramRecord* record, std::int32_t size) {
    // Runs on the link's receive thread: nothing may escape into the library.
    try {
        if (!IsTerminalAnswer(record, size)) {
            return;
        }
        const auto line = ListLineFromRecord(record, size);
        MainFormPresenter* presenter = frmMain.load();
        if (!line || presenter == nullptr) {
            return;
        }
        presenter->QueueTerminalLine(*line);
    } catch (...) {
    }
}

OperatorBox StandardExceptionBox(const std::string& programPath, const std::string& message) {
    return {ExceptionBoxText(message), ApplicationTitle(programPath), BoxIcon::Error};
}

}  // namespace ostrabel::config
