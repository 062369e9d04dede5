// TfrmMain: the program's one window.  It binds the link library when it is
// created, lists the terminals that answer a search and sends the three set
// commands to the ticked one.  The controls keep the names by which the rest
// of the program and the tests know them (each control's objectName is the
// same as its field).
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "dll_call.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::config {

class TfrmMain : public QWidget {
    Q_OBJECT

public:
    // The window tries the link library at `libraryCandidates` (absolute
    // paths, in order); by default the program's own folder and ../lib.
    explicit TfrmMain(std::vector<std::string> libraryCandidates = DefaultLibraryCandidates(),
                      QWidget* parent = nullptr);
    ~TfrmMain() override;

    static std::vector<std::string> DefaultLibraryCandidates();

    // The controls, in creation order.
    QPushButton* btnFindTerminal = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QListWidget* checkTerminal = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* edtClientPort = nullptr;
    QLineEdit* edtClientIP = nullptr;
    QLineEdit* edtGateway = nullptr;
    QLineEdit* edtSubNet = nullptr;
    QLineEdit* edtServerIP = nullptr;
    QLineEdit* edtServerPort = nullptr;
    QPushButton* btnSetServerIP = nullptr;
    QPushButton* btnSetClientIP = nullptr;
    QGroupBox* raMode = nullptr;
    QPushButton* btnSetMode = nullptr;

    // The window's binding to the link: from FormCreate to FormClose.
    TDllCall* FDllCall = nullptr;

    // What went wrong while the link was being set up, in the operator's
    // language; empty when the link works.
    const QString& linkProblem() const { return FLinkProblem; }
    // True while a set command waits for its reply.
    bool isWaitingForReply() const { return FWaiting; }
    // The index of the selected item of raMode: ModeClient or ModeServer.
    int raModeItemIndex() const;

    // Handlers.
    void FormCreate();
    void FormClose();
    void btnFindTerminalClick();
    void btnSetServerIPClick();
    void btnSetClientIPClick();
    void btnSetModeClick();

    // Appends a found terminal's line, unticked, unless the close has begun.
    // GUI thread only.
    void AppendTerminalLine(const QString& line);

    // Hands a found terminal's line to the GUI thread; any thread.  Lines are
    // appended in the order in which they were handed over, by a queued call.
    void QueueTerminalLine(std::string line);

protected:
    // Runs on the GUI thread: appends the lines handed over so far.
    Q_INVOKABLE void AppendQueuedLines();

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    void SetTabOrder();
    void DisableLink(const QString& problem, bool searchStillWorks);
    template <typename Handler>
    void Guarded(Handler handler);
    bool RefuseWhileWaiting();
    bool SelectOne(int* chosen);
    void BeginBusy(QPushButton* button);
    void EndBusy(QPushButton* button);
    // The steps that both address commands take before they build their data:
    // the selection check, the target from the ticked line, the busy button
    // and the port text.  Empty when the command ends there.
    struct AddressCommandStart {
        ListLineParts parts;
        std::int32_t port = 0;
    };
    std::optional<AddressCommandStart> BeginAddressCommand(QPushButton* button, QLineEdit* portEdit);
    // Sends one setting command to the current target and returns the
    // reply's status, or StatusNoReply; FWaiting holds for as long as the
    // wait runs.
    std::int32_t SendSettingCommand(std::uint8_t command, const std::uint8_t* bytes, int length);
    void ReportResult(std::int32_t status, QPushButton* button);
    void ShowMessage(const QString& text, const char* caption, bool warning);

    std::vector<std::string> FLibraryCandidates;
    bool FLibraryLoaded = false;  // loaded by us and not yet unloaded
    bool FLinkOpen = false;       // OpenDevice succeeded: CloseDevice is due
    bool FListening = false;      // StartServerListen succeeded
    bool FWaiting = false;        // a SendCommand is in progress
    bool FClosePending = false;   // the window was closed during a wait
    bool FClosing = false;        // FormClose has begun: no more lines
    bool FPlaced = false;         // size and place set at the first show
    QString FLinkProblem;
    QButtonGroup* FModeButtons = nullptr;
    // Lines found on the receive thread and not yet appended.
    std::mutex FFoundMutex;
    std::vector<std::string> FFoundLines;
};

// The application's reference to the main window, set before FormCreate
// runs: the discovery callback has no context argument and reaches the
// window only through it.
extern std::atomic<TfrmMain*> frmMain;

// The discovery callback handed to OpenDevice.  Runs on the link's receive
// thread: it builds the list line there and queues it to the GUI thread.
void OSTRABEL_CALL OnTerminalFound(const DatagramRecord* record, std::int32_t size);

// Shows the application's standard exception box for `message`, owned by
// `owner` (which may be null).
void ShowStandardExceptionBox(QWidget* owner, const std::string& message);

}  // namespace ostrabel::config
