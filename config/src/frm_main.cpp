#include "frm_main.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>

#include <exception>

#include "commands.h"
#include "exception_text.h"
#include "link_loader.h"

namespace ostrabel::config {

std::atomic<TfrmMain*> frmMain{nullptr};

namespace {

constexpr int kOuterWidth = 621;
constexpr int kOuterHeight = 486;

// The link library takes this text to mean every local interface.
constexpr const char* kListenAddress = "127.0.0.1";
// The search's target: the address text is carried but never chooses the
// destination, since every datagram is a broadcast.
constexpr const char* kSearchAddress = "0.0.0.0";

const char* const kAddressMask = "000.000.000.000; ";

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QFont SongTi(int pixelHeight) {
    QFont font;
    // "宋体" is the face the window was laid out with; where it is missing
    // the font configuration falls back to an installed CJK face.
    font.setFamilies({Text("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelHeight);
    font.setBold(false);
    font.setItalic(false);
    return font;
}

// Frame colour rgb(0, 60, 116) and face rgb(244, 244, 240); the lighter face
// and the doubled frame under the mouse stand for the buttons' hot tracking.
const char* const kButtonStyle =
    "QPushButton { border: 1px solid rgb(0, 60, 116); background-color: rgb(244, 244, 240); }"
    "QPushButton:hover { border: 2px solid rgb(0, 60, 116); background-color: rgb(255, 255, 255); }"
    "QPushButton:pressed { background-color: rgb(220, 228, 236); }"
    "QPushButton:disabled { border-color: rgb(160, 160, 160); color: rgb(128, 128, 128); }";

// Item height 18, highlight rgb(33, 161, 33), item frame rgb(28, 81, 128).
const char* const kCheckListStyle =
    "QListWidget::item { height: 18px; }"
    "QListWidget::item:selected { background-color: rgb(33, 161, 33); color: white;"
    " border: 1px solid rgb(28, 81, 128); }";

// Whether the event loop of this thread is the GLib main loop.  The link
// hands its messages to the GLib default main context; only when Qt runs
// that context are replies handled between exchanges.
bool EventLoopIsGlib() {
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher != nullptr && dispatcher->inherits("QEventDispatcherGlib");
}

}  // namespace

std::vector<std::string> TfrmMain::DefaultLibraryCandidates() {
    return LibraryCandidates(platform::ProgramFolder());
}

TfrmMain::TfrmMain(std::vector<std::string> libraryCandidates, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FLibraryCandidates(std::move(libraryCandidates)) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Text("配置IP"));
    setFont(SongTi(12));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    face.setColor(QPalette::WindowText, Qt::black);
    setPalette(face);
    setAutoFillBackground(true);
    resize(kOuterWidth, kOuterHeight);
    CreateControls();
    SetTabOrder();
    frmMain.store(this);
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // A window that is destroyed without having been closed still takes the
    // link down first, so that no callback can reach a freed window.
    if (!FClosing) {
        FormClose();
    }
    TfrmMain* self = this;
    frmMain.compare_exchange_strong(self, nullptr);
}

void TfrmMain::CreateControls() {
    const auto button = [this](const char* name, const char* caption, int left, int top, int width) {
        auto* b = new QPushButton(Text(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(left, top, width, 25);
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
        b->setAttribute(Qt::WA_Hover);
        return b;
    };
    const auto label = [](QWidget* parent, const char* name, const char* caption, int left, int top,
                          int width) {
        auto* l = new QLabel(Text(caption), parent);
        l->setObjectName(QString::fromLatin1(name));
        // Labels size themselves to their text, as the window was laid out.
        l->setGeometry(left, top, std::max(width, l->sizeHint().width()), 12);
        return l;
    };
    const auto editFont = SongTi(19);
    const auto edit = [&editFont](QWidget* parent, const char* name, int left, int top, int width,
                                  const char* mask, const char* text) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(left, top, width, 27);
        e->setFont(editFont);
        QPalette purple = e->palette();
        purple.setColor(QPalette::Text, QColor(128, 0, 128));
        e->setPalette(purple);
        if (mask != nullptr) {
            e->setInputMask(QString::fromLatin1(mask));
            e->setMaxLength(15);
        } else {
            e->setMaxLength(4);
        }
        e->setText(Text(text));
        return e;
    };

    btnFindTerminal = button("btnFindTerminal", "广播查找设备", 312, 24, 113);

    GroupBox1 = new QGroupBox(Text("终端列表"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 16, 297, 425);
    checkTerminal = new QListWidget(GroupBox1);
    checkTerminal->setObjectName(QStringLiteral("checkTerminal"));
    checkTerminal->setGeometry(9, 17, 280, 401);
    checkTerminal->setSortingEnabled(false);
    checkTerminal->setUniformItemSizes(true);
    checkTerminal->setStyleSheet(QString::fromLatin1(kCheckListStyle));

    GroupBox2 = new QGroupBox(Text("IP参数"), this);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    GroupBox2->setGeometry(312, 56, 281, 225);
    Label1 = label(GroupBox2, "Label1", "服务端IP：", 24, 28, 60);
    Label2 = label(GroupBox2, "Label2", "服务端端口：", 24, 61, 72);
    Label3 = label(GroupBox2, "Label3", "客户端IP：", 24, 94, 60);
    Label4 = label(GroupBox2, "Label4", "客户端端口：", 24, 128, 72);
    Label5 = label(GroupBox2, "Label5", "网关：", 24, 156, 36);
    Label6 = label(GroupBox2, "Label6", "子网掩码：", 25, 193, 60);
    edtClientPort = edit(GroupBox2, "edtClientPort", 101, 120, 47, nullptr, "5020");
    edtClientIP = edit(GroupBox2, "edtClientIP", 99, 88, 162, kAddressMask, "192.168.1  .100");
    edtGateway = edit(GroupBox2, "edtGateway", 102, 152, 162, kAddressMask, "192.168.1  .1  ");
    edtSubNet = edit(GroupBox2, "edtSubNet", 101, 186, 163, kAddressMask, "255.255.255.0  ");
    edtServerIP = edit(GroupBox2, "edtServerIP", 100, 22, 162, kAddressMask, "192.168.1  .100");
    edtServerPort = edit(GroupBox2, "edtServerPort", 99, 56, 47, nullptr, "5020");

    btnSetServerIP = button("btnSetServerIP", "设置服务端IP", 384, 288, 107);
    btnSetClientIP = button("btnSetClientIP", "设置客户端IP", 496, 288, 99);

    raMode = new QGroupBox(Text("终端模式"), this);
    raMode->setObjectName(QStringLiteral("raMode"));
    raMode->setGeometry(314, 318, 287, 71);
    FModeButtons = new QButtonGroup(raMode);
    const char* const items[] = {"客户端", "服务端"};
    // The items share the space below the caption in one column.
    const int itemTop = 18;
    const int itemHeight = (71 - itemTop - 4) / 2;
    for (int i = 0; i < 2; ++i) {
        auto* item = new QRadioButton(Text(items[i]), raMode);
        item->setObjectName(QStringLiteral("raMode_item%1").arg(i));
        item->setGeometry(8, itemTop + i * itemHeight, 120, itemHeight);
        FModeButtons->addButton(item, i);
    }
    FModeButtons->button(ModeClient)->setChecked(true);

    // Created last, so that it lies over the radio group's free right half.
    btnSetMode = button("btnSetMode", "设置", 520, 356, 74);

    connect(btnFindTerminal, &QPushButton::clicked, this, [this] { Guarded([this] { btnFindTerminalClick(); }); });
    connect(btnSetServerIP, &QPushButton::clicked, this, [this] { Guarded([this] { btnSetServerIPClick(); }); });
    connect(btnSetClientIP, &QPushButton::clicked, this, [this] { Guarded([this] { btnSetClientIPClick(); }); });
    connect(btnSetMode, &QPushButton::clicked, this, [this] { Guarded([this] { btnSetModeClick(); }); });
}

void TfrmMain::SetTabOrder() {
    // Window: btnFindTerminal, GroupBox1, GroupBox2, btnSetServerIP,
    // btnSetClientIP, raMode, btnSetMode; inside GroupBox2 the edits in the
    // order in which they were laid out.
    const QWidget* const chain[] = {btnFindTerminal, checkTerminal, edtClientPort, edtClientIP,
                                    edtGateway,      edtSubNet,     edtServerIP,   edtServerPort,
                                    btnSetServerIP,  btnSetClientIP, FModeButtons->button(0),
                                    FModeButtons->button(1), btnSetMode};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i]), const_cast<QWidget*>(chain[i + 1]));
    }
}

int TfrmMain::raModeItemIndex() const { return FModeButtons->checkedId(); }

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (FPlaced) {
        return;
    }
    FPlaced = true;
    // The outer size, frame included, is 621 x 486; the window opens centred.
    const QSize frame = frameGeometry().size() - geometry().size();
    resize(kOuterWidth - frame.width(), kOuterHeight - frame.height());
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - kOuterWidth) / 2, area.y() + (area.height() - kOuterHeight) / 2);
    }
    if (!FLinkProblem.isEmpty()) {
        // Told once the window is up, so that the box has its owner on screen.
        QTimer::singleShot(0, this, [this] { ShowMessage(FLinkProblem, kCaptionWarning, true); });
    }
}

void TfrmMain::DisableLink(const QString& problem, bool searchStillWorks) {
    if (FLinkProblem.isEmpty()) {
        FLinkProblem = problem;
    } else {
        FLinkProblem += QStringLiteral("\n\n") + problem;
    }
    btnFindTerminal->setEnabled(btnFindTerminal->isEnabled() && searchStillWorks);
    btnSetServerIP->setEnabled(false);
    btnSetClientIP->setEnabled(false);
    btnSetMode->setEnabled(false);
}

void TfrmMain::FormCreate() {
    FDllCall = new TDllCall;

    const LoadedLibrary loaded = LoadFirstLibrary(FLibraryCandidates);
    FDllCall->FLibHandle = loaded.handle;
    if (loaded.handle == nullptr) {
        DisableLink(Text("无法加载通信库 %1，无法查找和设置终端。\n%2\n请将 %1 安装在本程序所在的文件夹或其旁边的 lib "
                         "文件夹中，然后重新启动本程序。")
                        .arg(QString::fromUtf8(platform::LinkLibraryFileName()),
                             QString::fromLocal8Bit(loaded.error.c_str())),
                    false);
        return;
    }
    FLibraryLoaded = true;

    if (!FDllCall->LoadFunctions()) {
        DisableLink(Text("通信库 %1 缺少函数“%2”，它不是与本程序配套的版本，无法查找和设置终端。\n"
                         "请安装与本程序配套的通信库，然后重新启动本程序。")
                        .arg(QString::fromLocal8Bit(loaded.path.c_str()),
                             QString::fromLatin1(FDllCall->FMissingExport)),
                    false);
        // A library without its first two exports has been unloaded already;
        // it is never unloaded twice.
        if (!FDllCall->FLibUnloaded) {
            platform::UnloadLibrary(FDllCall->FLibHandle);
        }
        FDllCall->FLibHandle = nullptr;
        FLibraryLoaded = false;
        return;
    }

    if (FDllCall->OpenDevice(&OnTerminalFound) == 0) {
        DisableLink(Text("无法打开通信链路，无法查找和设置终端。请重新启动本程序。"), false);
        return;
    }
    FLinkOpen = true;

    if (FDllCall->StartServerListen(kListenAddress, kLinkPort) == 0) {
        DisableLink(Text("无法在 UDP 端口 %1 上接收终端的应答：该端口可能已被另一个程序占用。\n"
                         "请关闭占用该端口的程序（或本程序的另一个实例），然后重新启动本程序。")
                        .arg(kLinkPort),
                    false);
        return;
    }
    FListening = true;

    if (!EventLoopIsGlib()) {
        // Discovery answers still arrive, but the answers to the set commands
        // would not be handled reliably, so only the search stays available.
        DisableLink(Text("本程序的事件循环不是 GLib 主循环（可能设置了环境变量 QT_NO_GLIB），"
                         "终端对设置命令的应答将无法处理，设置按钮已停用。\n"
                         "请取消该设置，然后重新启动本程序。"),
                    true);
    }
}

void TfrmMain::FormClose() {
    if (FClosing) {
        return;
    }
    // From here on no line is appended, whatever is still in transit.
    FClosing = true;
    if (FDllCall != nullptr) {
        if (FLinkOpen) {
            // Stopping ends the receive thread: no callback runs after this.
            FDllCall->StopServerListen();
            FDllCall->CloseDevice();
            FLinkOpen = false;
            FListening = false;
        }
        // Lines still in transit are dropped.
        {
            std::lock_guard lock(FFoundMutex);
            FFoundLines.clear();
        }
        if (FLibraryLoaded) {
            platform::UnloadLibrary(FDllCall->FLibHandle);
            FDllCall->FLibHandle = nullptr;
            FLibraryLoaded = false;
        }
        delete FDllCall;
        FDllCall = nullptr;
    }
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (FWaiting) {
        // The link must not be closed under a command that still waits in it:
        // the window goes out of sight now and closes when the wait is over.
        FClosePending = true;
        event->ignore();
        hide();
        return;
    }
    FormClose();
    event->accept();
}

template <typename Handler>
void TfrmMain::Guarded(Handler handler) {
    // An exception that leaves a handler is shown in the standard exception
    // box, and the window carries on as it was.
    try {
        handler();
    } catch (const std::exception& error) {
        ShowStandardExceptionBox(this, error.what());
    } catch (...) {
        ShowStandardExceptionBox(this, std::string());
    }
}

void TfrmMain::ShowMessage(const QString& text, const char* caption, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, Text(caption), text,
                    QMessageBox::Ok, this);
    box.exec();
}

void TfrmMain::AppendTerminalLine(const QString& line) {
    if (FClosing) {
        return;
    }
    auto* item = new QListWidgetItem(line);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    checkTerminal->addItem(item);
}

void TfrmMain::QueueTerminalLine(std::string line) {
    bool first = false;
    {
        std::lock_guard lock(FFoundMutex);
        first = FFoundLines.empty();
        FFoundLines.push_back(std::move(line));
    }
    // One queued call takes every line that has come in before it runs.
    if (first) {
        QMetaObject::invokeMethod(this, "AppendQueuedLines", Qt::QueuedConnection);
    }
}

void TfrmMain::AppendQueuedLines() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(FFoundMutex);
        lines.swap(FFoundLines);
    }
    for (const auto& line : lines) {
        AppendTerminalLine(QString::fromLatin1(line.c_str()));
    }
}

void TfrmMain::btnFindTerminalClick() {
    if (!FListening) {
        return;
    }
    FDllCall->ConnectTcpTerminal(kSearchAddress, kLinkPort);
    const auto request = DiscoveryRequest();
    checkTerminal->clear();
    FDllCall->WriteTcpData(request.data(), static_cast<std::int32_t>(request.size()));
}

bool TfrmMain::RefuseWhileWaiting() {
    if (!FWaiting) {
        return false;
    }
    // The link waits for one reply at a time; a second command now would
    // take the first one's reply for its own.
    ShowMessage(Text("上一条设置命令仍在等待终端的应答，请等它结束后再试。"), kCaptionWarning, true);
    return true;
}

bool TfrmMain::SelectOne(int* chosen) {
    std::vector<bool> ticked;
    ticked.reserve(static_cast<std::size_t>(checkTerminal->count()));
    for (int i = 0; i < checkTerminal->count(); ++i) {
        ticked.push_back(checkTerminal->item(i)->checkState() == Qt::Checked);
    }
    const Selection selection = CheckSelection(ticked);
    if (const auto refusal = SelectionRefusal(selection)) {
        ShowMessage(QString::fromStdString(*refusal), kCaptionWarning, true);
        return false;
    }
    if (chosen != nullptr) {
        *chosen = selection.chosen;
    }
    return true;
}

void TfrmMain::BeginBusy(QPushButton* button) {
    button->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TfrmMain::EndBusy(QPushButton* button) {
    // Left disabled when the link cannot carry commands.
    button->setEnabled(FListening && EventLoopIsGlib());
    QApplication::restoreOverrideCursor();
}

std::int32_t TfrmMain::SendSettingCommand(std::uint8_t command, const std::uint8_t* bytes, int length) {
    FWaiting = true;
    const std::int32_t status = FDllCall->SendCommand(command, bytes, length, nullptr, 0);
    FWaiting = false;
    return status;
}

void TfrmMain::ReportResult(std::int32_t status, QPushButton* button) {
    if (FClosePending) {
        // The operator closed the window during the wait: no box for a
        // window that is gone; finish the close now that the link is idle.
        EndBusy(button);
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    }
    if (status == StatusSuccess) {
        ShowMessage(Text(kTextSetSucceeded), kCaptionInformation, false);
    } else {
        ShowMessage(Text(kTextSetFailed), kCaptionWarning, true);
    }
    EndBusy(button);
}

std::optional<TfrmMain::AddressCommandStart> TfrmMain::BeginAddressCommand(QPushButton* button,
                                                                           QLineEdit* portEdit) {
    if (!FListening || RefuseWhileWaiting()) {
        return std::nullopt;
    }
    int chosen = -1;
    if (!SelectOne(&chosen)) {
        return std::nullopt;
    }
    AddressCommandStart start;
    start.parts = SplitListLine(checkTerminal->item(chosen)->text().toLatin1().toStdString());
    FDllCall->ConnectTcpTerminal(start.parts.ip.c_str(), kLinkPort);
    BeginBusy(button);
    // A port text that is no number ends the command here, with the target
    // already set; the button comes back before the exception box shows.
    try {
        start.port = PortFromText(portEdit->text().toStdString());
    } catch (...) {
        EndBusy(button);
        throw;
    }
    return start;
}

void TfrmMain::btnSetServerIPClick() {
    const auto start = BeginAddressCommand(btnSetServerIP, edtServerPort);
    if (!start) {
        return;
    }
    const auto payload =
        ServerAddressData(start->port, edtServerIP->displayText().toStdString(), start->parts.mac);
    const std::int32_t status = SendSettingCommand(CmdSetServerAddress, payload.data(), static_cast<int>(payload.size()));
    ReportResult(status, btnSetServerIP);
}

void TfrmMain::btnSetClientIPClick() {
    const auto start = BeginAddressCommand(btnSetClientIP, edtClientPort);
    if (!start) {
        return;
    }
    const auto payload = ClientAddressData(edtClientIP->displayText().toStdString(), start->port,
                                           edtGateway->displayText().toStdString(),
                                           edtSubNet->displayText().toStdString(), start->parts.mac);
    const std::int32_t status = SendSettingCommand(CmdSetClientAddress, payload.data(), static_cast<int>(payload.size()));
    ReportResult(status, btnSetClientIP);
}

void TfrmMain::btnSetModeClick() {
    if (!FListening || RefuseWhileWaiting()) {
        return;
    }
    if (!SelectOne(nullptr)) {
        return;
    }
    // No target is set here: the command goes out on the current one, which
    // the search or the last address command set.
    BeginBusy(btnSetMode);
    const auto payload = TerminalMode(raModeItemIndex());
    const std::int32_t status = SendSettingCommand(CmdSetMode, payload.data(), static_cast<int>(payload.size()));
    ReportResult(status, btnSetMode);
}

void OSTRABEL_CALL OnTerminalFound(const DatagramRecord* record, std::int32_t size) {
    // Runs on the link's receive thread: nothing may escape into the library.
    try {
        const auto line = ListLineFromRecord(record, size);
        TfrmMain* window = frmMain.load();
        if (!line || window == nullptr) {
            return;
        }
        window->QueueTerminalLine(*line);
    } catch (...) {
    }
}

void ShowStandardExceptionBox(QWidget* owner, const std::string& message) {
    const std::string title = ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                    QString::fromStdString(ExceptionBoxText(message)), QMessageBox::Ok, owner);
    box.exec();
}

}  // namespace ostrabel::config
