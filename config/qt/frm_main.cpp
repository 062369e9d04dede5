/*
 * Builds the configuration window from a table of control layouts and acts as the presenter's view
 * on Qt. The constructor creates the controls and then lets the presenter open the link. Button
 * clicks and close requests go to the presenter, which reads fields, fills the list and shows
 * boxes through the view methods here. The controls and presenter_ are the shared state, and the
 * widgets belong to the GUI thread. Work that must wait or change threads is posted to the event
 * loop: the presenter's FormShow, the listing of queued lines and the closing of the window.
 */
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

#include <map>

#include "commands.h"
#include "link_library.h"
#include "link_loader.h"
#include "window_layout.h"

namespace ostrabel::config {
namespace {

// Each 0 admits a digit but does not demand one, and the blank after the semicolon is what an
// unfilled position shows. A full address has 15 characters, dots included.
const char* const kAddressMask = "000.000.000.000; ";

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

QString Css(Rgb colour) { return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red).arg(colour.green).arg(colour.blue); }

// The size is set in pixels because the layout table is in pixels too; a point size would grow
// with the screen's resolution and overrun the fixed bounds.
QFont SongTi(int pixelHeight) {
    QFont font;
    // "宋体" is the face the window was laid out with; where it is missing
    // the font configuration falls back to an installed CJK face.
    font.setFamilies({Text(kFontFace), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(pixelHeight);
    font.setBold(false);
    font.setItalic(false);
    return font;
}

// The doubled frame under the mouse stands for the buttons' hot tracking
// beside the lighter face; a disabled button is drawn grey.
QString ButtonStyle() {
    // One arg call fills the four places in a single pass; %1 occurs twice, so the plain and the
    // hover frame share a colour.
    return QStringLiteral(
               "QPushButton { border: 1px solid %1; background-color: %2; }"
               "QPushButton:hover { border: 2px solid %1; background-color: %3; }"
               "QPushButton:pressed { background-color: %4; }"
               "QPushButton:disabled { border-color: rgb(160, 160, 160); color: rgb(128, 128, 128); }")
        .arg(Css(kButtonFrame), Css(kButtonFace), Css(kButtonHotFace), Css(kButtonPressedFace));
}

// Each arg call fills the lowest places still open, so the height must go in first and the two
// colours after it.
QString CheckListStyle() {
    return QStringLiteral(
               "QListWidget::item { height: %1px; }"
               "QListWidget::item:selected { background-color: %2; color: white;"
               " border: 1px solid %3; }")
        .arg(kCheckListItemHeight)
        .arg(Css(kCheckListHighlight), Css(kCheckListItemFrame));
}

// Whether the event loop of this thread is the GLib main loop.  The link
// hands its messages to the GLib default main context; only when Qt runs
// that context are replies handled between exchanges.
bool EventLoopIsGlib() {
    // The instance is that of the calling thread and is null while the thread has no dispatcher.
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // The test goes by class name, so it also accepts dispatchers derived from the GLib one and
    // needs no private Qt header.
    return dispatcher != nullptr && dispatcher->inherits("QEventDispatcherGlib");
}

}  // namespace

// The order matters: FDllCall is a reference into presenter_ and so is bound after it, and
// FormCreate comes last because the view methods use the control pointers without testing them.
TfrmMain::TfrmMain(std::vector<std::string> libraryCandidates, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      presenter_(*this, std::make_unique<FileLinkLibrary>(std::move(libraryCandidates))),
      FDllCall(presenter_.FDllCall()) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Text(kWindowCaption));
    setFont(SongTi(kWindowFontPixels));
    QPalette face = palette();
    face.setColor(QPalette::Window, face.color(QPalette::Button));
    face.setColor(QPalette::WindowText, Qt::black);
    setPalette(face);
    setAutoFillBackground(true);
    // Provisional, since the frame's size is not known yet; showEvent corrects it.
    resize(kOuterWidth, kOuterHeight);
    CreateControls();
    SetTabOrder();
    FormCreate();
}

// This body runs before presenter_ and the child widgets are destroyed, so the presenter and the
// controls still exist during FormClose.
TfrmMain::~TfrmMain() {
    // A window that is destroyed without having been closed still takes the
    // link down first, so that no callback can reach a freed window.
    FormClose();
}

// Makes the widget for one layout entry; `parent` owns it from then on. A radio item needs
// modeButtons_, so the table must list the radio group before its items.
QWidget* TfrmMain::CreateControl(const ControlLayout& c, QWidget* parent) {
    const QRect bounds(c.bounds.left, c.bounds.top, c.bounds.width, c.bounds.height);
    switch (c.kind) {
        case ControlKind::Button: {
            auto* b = new QPushButton(Text(c.caption), parent);
            b->setStyleSheet(ButtonStyle());
            // Has Qt repaint the button when the mouse enters or leaves, which the style's hover
            // rule relies on.
            b->setAttribute(Qt::WA_Hover);
            b->setGeometry(bounds);
            return b;
        }
        case ControlKind::GroupBox:
        case ControlKind::RadioGroup: {
            auto* g = new QGroupBox(Text(c.caption), parent);
            g->setGeometry(bounds);
            if (c.kind == ControlKind::RadioGroup) {
                modeButtons_ = new QButtonGroup(g);
            }
            return g;
        }
        case ControlKind::CheckList: {
            auto* l = new QListWidget(parent);
            l->setGeometry(bounds);
            l->setSortingEnabled(false);
            l->setUniformItemSizes(true);
            l->setStyleSheet(CheckListStyle());
            return l;
        }
        case ControlKind::Label: {
            auto* l = new QLabel(Text(c.caption), parent);
            // Labels size themselves to their text, as the window was laid out.
            l->setGeometry(bounds.x(), bounds.y(), std::max(bounds.width(), l->sizeHint().width()), bounds.height());
            return l;
        }
        case ControlKind::PortEdit:
        case ControlKind::AddressEdit: {
            auto* e = new QLineEdit(parent);
            e->setGeometry(bounds);
            e->setFont(SongTi(kEditFontPixels));
            QPalette purple = e->palette();
            purple.setColor(QPalette::Text, QColor(kEditText.red, kEditText.green, kEditText.blue));
            e->setPalette(purple);
            if (c.kind == ControlKind::AddressEdit) {
                e->setInputMask(QString::fromLatin1(kAddressMask));
                e->setMaxLength(kAddressMaxLength);
            } else {
                e->setMaxLength(kPortMaxLength);
            }
            // The text goes in after the mask and the length limit, so that it is fitted to them
            // like typed text.
            e->setText(Text(c.caption));
            return e;
        }
        case ControlKind::RadioItem: {
            auto* item = new QRadioButton(Text(c.caption), parent);
            item->setGeometry(bounds);
            // The id is the number of buttons already in the group: the first item gets 0, the
            // second 1. ModeIndex returns these ids and SetTabOrder looks them up, so the order of
            // the table's radio items matters.
            modeButtons_->addButton(item, static_cast<int>(modeButtons_->buttons().size()));
            return item;
        }
    }
    return nullptr;
}

// Walks the table once and keeps each widget under its id, so that later entries can find their
// parent; parent 0 means the window itself. A parent must stand before its children, or at()
// throws. Among overlapping siblings the later entry lies on top.
void TfrmMain::CreateControls() {
    std::map<int, QWidget*> made;
    for (const ControlLayout& c : WindowControls()) {
        QWidget* widget = CreateControl(c, c.parent == 0 ? this : made.at(c.parent));
        widget->setObjectName(QString::fromLatin1(c.name));
        made[c.id] = widget;
    }
    // The widget type is deduced from the field. A missing id throws, while a widget of another
    // type leaves the field null.
    const auto take = [&made]<typename Widget>(Widget*& field, ControlId id) {
        field = qobject_cast<Widget*>(made.at(id));
    };
    take(btnFindTerminal, IdFindTerminal);
    take(GroupBox1, IdGroupBox1);
    take(checkTerminal, IdCheckTerminal);
    take(GroupBox2, IdGroupBox2);
    take(Label1, IdLabel1);
    take(Label2, IdLabel2);
    take(Label3, IdLabel3);
    take(Label4, IdLabel4);
    take(Label5, IdLabel5);
    take(Label6, IdLabel6);
    take(edtClientPort, IdClientPort);
    take(edtClientIP, IdClientIP);
    take(edtGateway, IdGateway);
    take(edtSubNet, IdSubNet);
    take(edtServerIP, IdServerIP);
    take(edtServerPort, IdServerPort);
    take(btnSetServerIP, IdSetServerIP);
    take(btnSetClientIP, IdSetClientIP);
    take(raMode, IdMode);
    take(btnSetMode, IdSetMode);
    // The group is exclusive, so once an item is checked a click can only move the choice, not
    // remove it.
    modeButtons_->button(ModeClient)->setChecked(true);

    // Connected only now that the fields are filled, as ButtonOf reads them. Each lambda keeps its
    // own copy of `b`.
    for (const FormButton b :
         {FormButton::FindTerminal, FormButton::SetServerIP, FormButton::SetClientIP, FormButton::SetMode}) {
        connect(ButtonOf(b), &QPushButton::clicked, this, [this, b] { presenter_.Click(b); });
    }
}

// The group boxes are represented in the chain by the controls inside them. Needs the finished
// controls and both radio items.
void TfrmMain::SetTabOrder() {
    // Window: btnFindTerminal, GroupBox1, GroupBox2, btnSetServerIP,
    // btnSetClientIP, raMode, btnSetMode; inside GroupBox2 the edits in the
    // order in which they were laid out.
    const QWidget* const chain[] = {btnFindTerminal,
                                    checkTerminal,
                                    edtClientPort,
                                    edtClientIP,
                                    edtGateway,
                                    edtSubNet,
                                    edtServerIP,
                                    edtServerPort,
                                    btnSetServerIP,
                                    btnSetClientIP,
                                    modeButtons_->button(0),
                                    modeButtons_->button(1),
                                    btnSetMode};
    // Links each widget to its successor: 13 widgets make 12 pairs, and the bound i + 1 keeps the
    // last one from looking past the end.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        QWidget::setTabOrder(const_cast<QWidget*>(chain[i]), const_cast<QWidget*>(chain[i + 1]));
    }
}

void TfrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A show event comes again after hiding or minimising; the operator's own placing of the
    // window is then left alone.
    if (placed_) {
        return;
    }
    placed_ = true;
    // The outer size, frame included, is 621 x 486; the window opens centred.
    const QSize frame = frameGeometry().size() - geometry().size();
    // resize sets the area inside the frame, so the frame is taken off first. With a frame of 16 x
    // 39 in all, the inside becomes 605 x 447.
    resize(kOuterWidth - frame.width(), kOuterHeight - frame.height());
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        // move places the frame's corner, hence the outer size here. On a 1920 x 1080 screen at
        // the origin the window lands at 649, 297; area.x() and area.y() keep it on its own screen
        // when there are several.
        move(area.x() + (area.width() - kOuterWidth) / 2, area.y() + (area.height() - kOuterHeight) / 2);
    }
    // Runs from the event loop after this event is finished; with `this` as context the call is
    // dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { presenter_.FormShow(); });
}

// The presenter decides. Ignoring the event cancels this close, and a later CloseWindow comes
// through here and asks again.
void TfrmMain::closeEvent(QCloseEvent* event) {
    if (presenter_.FormCloseQuery()) {
        event->accept();
    } else {
        event->ignore();
    }
}

// A new FormButton value needs its case here, since EnableButton uses the result without testing
// it.
QPushButton* TfrmMain::ButtonOf(FormButton button) const {
    switch (button) {
        case FormButton::FindTerminal: return btnFindTerminal;
        case FormButton::SetServerIP: return btnSetServerIP;
        case FormButton::SetClientIP: return btnSetClientIP;
        case FormButton::SetMode: return btnSetMode;
    }
    return nullptr;
}

// An address comes back with its blanks, as in "192.168.1  .100"; the functions that build the
// command data remove them.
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

int TfrmMain::ModeIndex() const { return modeButtons_->checkedId(); }

// Entry i stands for row i, so the index found by CheckSelection is also the row in the list. The
// tick counts, not the highlight.
std::vector<bool> TfrmMain::TickedLines() const {
    std::vector<bool> ticked;
    ticked.reserve(static_cast<std::size_t>(checkTerminal->count()));
    for (int i = 0; i < checkTerminal->count(); ++i) {
        ticked.push_back(checkTerminal->item(i)->checkState() == Qt::Checked);
    }
    return ticked;
}

// The check state has to be set even though it is unchecked, because an item without one shows no
// box to tick. The list takes ownership of the item.
void TfrmMain::AppendLine(const std::string& line) {
    auto* item = new QListWidgetItem(QString::fromStdString(line));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    checkTerminal->addItem(item);
}

void TfrmMain::ClearLines() { checkTerminal->clear(); }

void TfrmMain::EnableButton(FormButton button, bool enabled) { ButtonOf(button)->setEnabled(enabled); }

// Qt stacks override cursors, so every call with true needs exactly one with false.
void TfrmMain::SetWaitCursor(bool waiting) {
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

void TfrmMain::ShowBox(const OperatorBox& box) { ShowMessageBox(this, box); }

// The queued call may be posted from another thread and runs on the window's own. The method is
// found by its name at run time, so renaming AppendQueuedLines must change this string too.
void TfrmMain::WakeGuiThread() { QMetaObject::invokeMethod(this, "AppendQueuedLines", Qt::QueuedConnection); }

void TfrmMain::HideWindow() { hide(); }

// Queued, so that the presenter's current call returns before closeEvent asks it about closing.
void TfrmMain::CloseWindow() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

// Must be asked on the GUI thread, because the check looks at the calling thread's event loop.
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
    // exec runs its own event loop until the box is dismissed, so queued calls such as
    // AppendQueuedLines still run meanwhile.
    shown.exec();
}

// Needs a living application object for the program's path.
void ShowStandardExceptionBox(QWidget* owner, const std::string& message) {
    ShowMessageBox(owner, StandardExceptionBox(QCoreApplication::applicationFilePath().toStdString(), message));
}

}  // namespace ostrabel::config
