// TfrmMain: the program's one window on Qt.  It owns the controls and hands
// every event to the window's presenter, which holds all of the window's
// rules; what it does itself is show what the presenter says.  The controls
// keep the names by which the rest of the program and the tests know them
// (each control's objectName is the same as its field).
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

#include <memory>
#include <string>
#include <vector>

#include "link_loader.h"
#include "main_form_presenter.h"
#include "main_form_view.h"
#include "window_layout.h"

namespace ostrabel::config {

class TfrmMain : public QWidget, private MainFormView {
    Q_OBJECT

public:
    // The window tries the link library at `libraryCandidates` (absolute
    // paths, in order); by default the program's own folder and ../lib.
    explicit TfrmMain(std::vector<std::string> libraryCandidates = DefaultLibraryCandidates(),
                      QWidget* parent = nullptr);
    ~TfrmMain() override;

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

private:
    QButtonGroup* modeButtons_ = nullptr;
    MainFormPresenter presenter_;

public:
    // The window's binding to the link: from FormCreate to FormClose.
    const std::unique_ptr<TDllCall>& FDllCall;

    // The window's rules and state, as the Win32 view gives them too.
    MainFormPresenter& presenter() { return presenter_; }
    const MainFormPresenter& presenter() const { return presenter_; }
    // The index of the selected item of raMode: ModeClient or ModeServer.
    int raModeItemIndex() const { return ModeIndex(); }

    // Handlers.
    void FormCreate() { presenter_.FormCreate(); }
    void FormClose() { presenter_.FormClose(); }
    void btnFindTerminalClick() { presenter_.btnFindTerminalClick(); }
    void btnSetServerIPClick() { presenter_.btnSetServerIPClick(); }
    void btnSetClientIPClick() { presenter_.btnSetClientIPClick(); }
    void btnSetModeClick() { presenter_.btnSetModeClick(); }

protected:
    // Runs on the GUI thread: lists the lines handed over so far.
    Q_INVOKABLE void AppendQueuedLines() { presenter_.AppendQueuedLines(); }

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateControls();
    QWidget* CreateControl(const ControlLayout& control, QWidget* parent);
    void SetTabOrder();
    QPushButton* ButtonOf(FormButton button) const;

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
    bool RepliesArrive() const override;
    std::string ProgramPath() const override;

    bool placed_ = false;  // size and place set at the first show
};

// Shows `box` owned by `owner` (which may be null).
void ShowMessageBox(QWidget* owner, const OperatorBox& box);

// Shows the application's standard exception box for `message`, owned by
// `owner` (which may be null).
void ShowStandardExceptionBox(QWidget* owner, const std::string& message);

}  // namespace ostrabel::config
