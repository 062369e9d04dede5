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

#include "commands.h"
#include "link_library.h"
#include "link_loader.h"

namespace ostrabel::config {
namespace {

constexpr int kOuterWidth = 621;
constexpr int kOuterHeight = 486;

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
      FPresenter(*this, std::make_unique<FileLinkLibrary>(std::move(libraryCandidates))),
      FDllCall(FPresenter.FDllCall()) {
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
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // A window that is destroyed without having been closed still takes the
    // link down first, so that no callback can reach a freed window.
    FormClose();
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

    for (const FormButton b :
         {FormButton::FindTerminal, FormButton::SetServerIP, FormButton::SetClientIP, FormButton::SetMode}) {
        connect(ButtonOf(b), &QPushButton::clicked, this, [this, b] { FPresenter.Click(b); });
    }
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
    QTimer::singleShot(0, this, [this] { FPresenter.FormShow(); });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    if (FPresenter.FormCloseQuery()) {
        event->accept();
    } else {
        event->ignore();
    }
}

QPushButton* TfrmMain::ButtonOf(FormButton button) const {
    switch (button) {
        case FormButton::FindTerminal: return btnFindTerminal;
        case FormButton::SetServerIP: return btnSetServerIP;
        case FormButton::SetClientIP: return btnSetClientIP;
        case FormButton::SetMode: return btnSetMode;
    }
    return nullptr;
}

std::string TfrmMain::FieldText(FormField field) const {
    const QLineEdit* edit = nullptr;
    switch (field) {
        case FormField::ServerIP: edit = edtServerIP; break;
        case FormField::ServerPort: edit = edtServerPort; break;
        case FormField::ClientIP: edit = edtClientIP; break;
        case FormField::ClientPort: edit = edtClientPort; break;
        case FormField::Gateway: edit = edtGateway; break;
        case FormField::SubNet: edit = edtSubNet; break;
    }
    // The displayed text: a mask's unfilled positions read as blanks.
    return edit->displayText().toStdString();
}

int TfrmMain::ModeIndex() const { return FModeButtons->checkedId(); }

std::vector<bool> TfrmMain::TickedLines() const {
    std::vector<bool> ticked;
    ticked.reserve(static_cast<std::size_t>(checkTerminal->count()));
    for (int i = 0; i < checkTerminal->count(); ++i) {
        ticked.push_back(checkTerminal->item(i)->checkState() == Qt::Checked);
    }
    return ticked;
}

void TfrmMain::AppendLine(const std::string& line) {
    auto* item = new QListWidgetItem(QString::fromStdString(line));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    checkTerminal->addItem(item);
}

void TfrmMain::ClearLines() { checkTerminal->clear(); }

void TfrmMain::EnableButton(FormButton button, bool enabled) { ButtonOf(button)->setEnabled(enabled); }

void TfrmMain::SetWaitCursor(bool waiting) {
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TfrmMain::ShowBox(const OperatorBox& box) { ShowMessageBox(this, box); }

void TfrmMain::WakeGuiThread() { QMetaObject::invokeMethod(this, "AppendQueuedLines", Qt::QueuedConnection); }

void TfrmMain::HideWindow() { hide(); }

void TfrmMain::CloseWindow() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

bool TfrmMain::RepliesArrive() const { return EventLoopIsGlib(); }

std::string TfrmMain::ProgramPath() const { return QCoreApplication::applicationFilePath().toStdString(); }

void ShowMessageBox(QWidget* owner, const OperatorBox& box) {
    QMessageBox::Icon icon = QMessageBox::Warning;
    switch (box.icon) {
        case BoxIcon::Information: icon = QMessageBox::Information; break;
        case BoxIcon::Warning: icon = QMessageBox::Warning; break;
        case BoxIcon::Error: icon = QMessageBox::Critical; break;
    }
    QMessageBox shown(icon, QString::fromStdString(box.caption), QString::fromStdString(box.text), QMessageBox::Ok,
                      owner);
    shown.exec();
}

void ShowStandardExceptionBox(QWidget* owner, const std::string& message) {
    ShowMessageBox(owner, StandardExceptionBox(QCoreApplication::applicationFilePath().toStdString(), message));
}

}  // namespace ostrabel::config
