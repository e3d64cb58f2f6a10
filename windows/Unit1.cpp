/*
 * Main window of the LED wall controller. It builds the layout, ties each caption button to one
 * fixed command frame through a table, and ties the eight LED rectangle values to rows of slider,
 * value label and step buttons. The form is also the frame sink: SendAndPause calls back into
 * SendFrame, Pause and AnswerAfterFrame, which send directly on the serial port or, once
 * HolderLink is attached, through lcdwall-serve. Port-list refreshes, link losses and holder news
 * arrive as callbacks, which refill the port box and reapply the language captions.
 */
#include "windows/Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "app/Config.h"
#include "app/ErrorBox.h"
#include "app/Globals.h"
#include "app/LivePause.h"
#include "device_link/CaptionText.h"
#include "device_link/Frames.h"
#include "device_link/PortList.h"
#include "platform/DeviceIdentity.h"
#include "platform/SerialDeviceMap.h"
#include "windows/AccessibleNames.h"
#include "windows/ColourButton.h"
#include "windows/EnterKey.h"
#include "windows/HolderLink.h"
#include "windows/LinkWatch.h"
#include "windows/Look.h"
#include "windows/OuterSize.h"
#include "windows/PanelShareListener.h"
#include "windows/TrackBar.h"
#include "windows/Unit1Layout.h"
#include "windows/Unit2.h"
#include "windows/WindowTitle.h"

using device_link::Command;
using device_link::CommandFrame;
using device_link::kControllerBaudRate;
using device_link::LineAnswer;
using device_link::LinkResult;
using device_link::ListedPort;
using device_link::ListPorts;
using device_link::RectFrame;
using device_link::SendAndPause;
using device_link::SendCaptionText;
using device_link::SendFrame;

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint kDesignedPosition{374, 26};
constexpr QSize kDesignedSize{718, 535};

// Turns a pointer to a member into a plain function, so one table can hold widgets of different
// types under a single getter type. The member is read at call time, which yields the widget made
// by BuildLayout, since the static tables exist before any form does.
template <auto Member>
QWidget* ControlOf(const TForm1& form) {
    return form.*Member;
}
using ControlGetter = QWidget* (*)(const TForm1&);

// --- Buttons that send one fixed command frame ---

struct CommandButton {
    ControlGetter control;
    Command command;
    unsigned char parameter;
};

namespace p = device_link::parameter;

// SendCommandOf takes the first row whose control matches. The parameter also serves as a swatch's
// colour index, so BitBtn1 and BitBtn7 both show the red index.
const CommandButton kCommandButtons[] = {
    {ControlOf<&TForm1::Button2>, Command::CaptionOn, p::kCaptionOn},
    {ControlOf<&TForm1::Button3>, Command::CaptionOff, p::kNone},
    {ControlOf<&TForm1::Button4>, Command::CaptionSize, p::kSizeSmall},
    {ControlOf<&TForm1::Button5>, Command::CaptionSize, p::kSizeMiddle},
    {ControlOf<&TForm1::Button6>, Command::CaptionSize, p::kSizeLarge},
    {ControlOf<&TForm1::Button7>, Command::CaptionPosition, p::kPositionTop},
    {ControlOf<&TForm1::Button8>, Command::CaptionPosition, p::kPositionBottom},
    {ControlOf<&TForm1::Button9>, Command::CaptionSpeed, p::kSpeedStill},
    {ControlOf<&TForm1::Button10>, Command::CaptionSpeed, p::kSpeedMiddle},
    {ControlOf<&TForm1::Button11>, Command::CaptionSpeed, p::kSpeedFast},
    {ControlOf<&TForm1::BitBtn1>, Command::CaptionTextColour, p::kRed},
    {ControlOf<&TForm1::BitBtn2>, Command::CaptionTextColour, p::kGreen},
    {ControlOf<&TForm1::BitBtn3>, Command::CaptionTextColour, p::kLightYellow},
    {ControlOf<&TForm1::BitBtn4>, Command::CaptionTextColour, p::kViolet},
    {ControlOf<&TForm1::BitBtn5>, Command::CaptionTextColour, p::kBlack},
    {ControlOf<&TForm1::BitBtn6>, Command::CaptionTextColour, p::kWhite},
    {ControlOf<&TForm1::BitBtn7>, Command::CaptionBackgroundColour, p::kRed},
    {ControlOf<&TForm1::BitBtn8>, Command::CaptionBackgroundColour, p::kGreen},
    {ControlOf<&TForm1::BitBtn9>, Command::CaptionBackgroundColour, p::kLightYellow},
    {ControlOf<&TForm1::BitBtn10>, Command::CaptionBackgroundColour, p::kViolet},
    {ControlOf<&TForm1::BitBtn11>, Command::CaptionBackgroundColour, p::kBlack},
    {ControlOf<&TForm1::BitBtn12>, Command::CaptionBackgroundColour, p::kWhite},
    {ControlOf<&TForm1::BitBtn13>, Command::CaptionBackgroundColour, p::kSilverGrey},
    {ControlOf<&TForm1::Button1>, Command::MergeSingle, p::kNone},
};

// --- Captions that follow the language, in the order they are set ---

struct TranslatedCaption {
    ControlGetter control;
    TextPair pair;
};

const TranslatedCaption kTranslatedCaptions[] = {
    {ControlOf<&TForm1::com_lable>, kTextComLabel},
    {ControlOf<&TForm1::Button_reflash>, kTextRefresh},
    {ControlOf<&TForm1::Label2>, kTextScreenRow},
    {ControlOf<&TForm1::Button2>, kTextScreenOn},
    {ControlOf<&TForm1::Button3>, kTextScreenOff},
    {ControlOf<&TForm1::Label3>, kTextSizeRow},
    {ControlOf<&TForm1::Button4>, kTextSizeSmall},
    {ControlOf<&TForm1::Button5>, kTextSizeMiddle},
    {ControlOf<&TForm1::Button6>, kTextSizeLarge},
    {ControlOf<&TForm1::Label4>, kTextPositionRow},
    {ControlOf<&TForm1::Button7>, kTextPositionTop},
    {ControlOf<&TForm1::Button8>, kTextPositionBottom},
    {ControlOf<&TForm1::Label5>, kTextSpeedRow},
    {ControlOf<&TForm1::Button9>, kTextSpeedStill},
    {ControlOf<&TForm1::Button10>, kTextSpeedMiddle},
    {ControlOf<&TForm1::Button11>, kTextSpeedFast},
    {ControlOf<&TForm1::Label6>, kTextColourRow},
    {ControlOf<&TForm1::Label7>, kTextBackgroundRow},
    {ControlOf<&TForm1::Label8>, kTextCaptionRow},
    {ControlOf<&TForm1::Button12>, kTextSend},
    {ControlOf<&TForm1::CheckBox1>, kTextLedEnabled},
    {ControlOf<&TForm1::Label9>, kTextScalerHeading},
    {ControlOf<&TForm1::Label10>, kTextXPos},
    {ControlOf<&TForm1::Label11>, kTextYPos},
    {ControlOf<&TForm1::Label12>, kTextWidth},
    {ControlOf<&TForm1::Label13>, kTextHeight},
    {ControlOf<&TForm1::Button29>, kTextOk},
    {ControlOf<&TForm1::Label14>, kTextCutHeading},
    {ControlOf<&TForm1::Label17>, kTextXPos},
    {ControlOf<&TForm1::Label16>, kTextYPos},
    {ControlOf<&TForm1::Label18>, kTextWidth},
    {ControlOf<&TForm1::Label15>, kTextHeight},
    {ControlOf<&TForm1::Button30>, kTextOk},
    {ControlOf<&TForm1::Button1>, kTextMergeSingle},
    {ControlOf<&TForm1::Button32>, kTextVirtualKey},
};

// A control that is neither a label nor a button keeps its text unchanged.
void SetCaption(QWidget* control, const std::string& text) {
    const QString caption = QString::fromStdString(text);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(caption);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(caption);
    }
}

// --- The LED panel: one row per rectangle value ---

struct LedRow {
    std::int32_t TForm1::*value;
    std::int32_t fullScale;  // the value at track bar position 100
    // Slider page step, in positions from 0 to 100.
    int pageStep;
    TTrackBar* TForm1::*trackBar;
    QLabel* TForm1::*valueLabel;
    QLabel* TForm1::*rowLabel;
    QPushButton* TForm1::*plus;
    QPushButton* TForm1::*minus;
};

}  // namespace

// The order must match kLedRows, and each rectangle's four values must stay adjacent as X, Y,
// width, height, because SendLedRectangle reads four rows in a row starting at its first.
enum TForm1::LedRowIndex : int {
    kScalerX,
    kScalerY,
    kScalerWidth,
    kScalerHeight,
    kCutX,
    kCutY,
    kCutWidth,
    kCutHeight,
};

namespace {

// clang-format off
const LedRow kLedRows[] = {
    {&TForm1::ScalerX, 1920, 5, &TForm1::TrackBar_Scaler_X_Pos, &TForm1::Scaler_X_Pos, &TForm1::Label10, &TForm1::Button21, &TForm1::Button13},
    {&TForm1::ScalerY, 1080, 2, &TForm1::TrackBar_Scaler_Y_Pos, &TForm1::Scaler_Y_Pos, &TForm1::Label11, &TForm1::Button27, &TForm1::Button14},
    {&TForm1::ScalerWidth, 1920, 2, &TForm1::TrackBar_Scaler_Width, &TForm1::Scaler_Width, &TForm1::Label12, &TForm1::Button26, &TForm1::Button15},
    {&TForm1::ScalerHeight, 1080, 2, &TForm1::TrackBar_Scaler_Height, &TForm1::Scaler_Height, &TForm1::Label13, &TForm1::Button25, &TForm1::Button17},
    {&TForm1::CutX, 1920, 2, &TForm1::TrackBar_Cut_X_Pos, &TForm1::Cut_X_Pos, &TForm1::Label17, &TForm1::Button24, &TForm1::Button16},
    {&TForm1::CutY, 1200, 2, &TForm1::TrackBar_Cut_Y_Pos, &TForm1::Cut_Y_Pos, &TForm1::Label16, &TForm1::Button23, &TForm1::Button20},
    {&TForm1::CutWidth, 1920, 2, &TForm1::TrackBar_Cut_Width, &TForm1::Cut_Width, &TForm1::Label18, &TForm1::Button22, &TForm1::Button19},
    {&TForm1::CutHeight, 1200, 2, &TForm1::Cut_Scaler_Height, &TForm1::Cut_Height, &TForm1::Label15, &TForm1::Button28, &TForm1::Button18},
};
// clang-format on

std::int32_t ValueAtPosition(int position, std::int32_t fullScale) {
    // Integer division truncates: position 50 at 1080 gives 540, and position 33 at 1920 gives
    // 63360 / 100 = 633.
    return position * fullScale / TTrackBar::kMax;
}

// The value in its label, and for screen readers on the slider too, which by itself could
// only tell its position from 0 to 100.
void ShowLedValue(TForm1& form, const LedRow& row) {
    const QString value = QString::number(form.*row.value);
    (form.*row.valueLabel)->setText(value);
    (form.*row.trackBar)->setAccessibleDescription(value);
}

}  // namespace

QSize DesignedWindowSize() {
    return kDesignedSize;
}

QPoint DesignedWindowPosition() {
    return kDesignedPosition;
}

// BuildLayout must run before the table loops, because their getters read the widgets it creates.
// The first refresh runs before holderLink_ is made, so ShowPorts and ApplyLanguage test it for
// null.
TForm1::TForm1(QWidget* owner)
    : QWidget(owner), deviceMap_(platform::SerialDeviceMap::FromEnvironment()) {
    accessible::InstallAccessibles();
    // The stored layout.
    setWindowTitle(QStringLiteral("s"));
    look::ApplyWindowLook(this);
    new OuterSizeKeeper(this, kDesignedSize);
    move(kDesignedPosition);
    BuildLayout();
    ClickOnEnter(this);
    for (const CommandButton& row : kCommandButtons) {
        // Only swatch buttons pass the cast; the plain command buttons are skipped.
        if (auto* swatch = qobject_cast<TBitBtn*>(row.control(*this))) {
            swatch->SetColourIndex(row.parameter);
        }
    }
    for (const LedRow& row : kLedRows) {
        // Every value starts at the slider's middle position, for example 960 for a 1920 scale and
        // 600 for a 1200 scale.
        this->*row.value = ValueAtPosition(TTrackBar::kStart, row.fullScale);
        ShowLedValue(*this, row);
        (this->*row.trackBar)->setPageStep(row.pageStep);
        (this->*row.plus)->setFont(look::WindowFont(look::kStepFontPixels));
        (this->*row.minus)->setFont(look::WindowFont(look::kStepFontPixels));
    }
    // Screen readers on Linux name a combo box by its text and say the label that points
    // at it (a "labelled by" relation) before it.
    com_lable->setBuddy(ComboBox_COM);
    // Typing over the port box leaves no entry chosen.
    connect(ComboBox_COM->lineEdit(), &QLineEdit::textEdited, this,
            [this] { portTextTyped_ = true; });
    // Picking an entry from the list ends the typed state, so SelectedPortEntry counts the entry
    // again.
    connect(ComboBox_COM, qOverload<int>(&QComboBox::activated), this,
            [this] { portTextTyped_ = false; });

    // The starting state.
    SerialPort.UseDeviceMap(deviceMap_);
    // Fills the port box once at start, choosing its first entry.
    Button_reflashClick(nullptr);
    linkWatch_ = new LinkWatch(
        SerialPort, deviceMap_,
        {[this](const std::vector<ListedPort>& ports) { PortsChangedByThemselves(ports); },
         [this] {
             // Captions and the share socket follow whatever the port's state now is.
             ApplyLanguage();
             shareListener_->Follow();
         },
         [this](const std::string& device, bool reopensItself) {
             // A network line is not unplugged: its gateway stopped answering or closed.
             const TextPair reason = !reopensItself                       ? kTextLostStaysClosed
                                     : platform::IsNetworkAddress(device) ? kTextGatewayLost
                                                                          : kTextLostReopens;
             ShowNotice(kTextLinkLost, FilledText(TextTable, reason, device));
         },
         [this](int number, const std::string& device) {
             // Port numbers count from 1, PortNames from 0, so port 3 is named by PortNames[2].
             ShowNotice(kTextLinkNotReopened,
                        FilledText(TextTable, kTextNotSameDevice, PortNames[number - 1], device));
         }},
        this);
    // Other programs of the user hand their commands to the open port through here.
    shareListener_ = new PanelShareListener(SerialPort, *this, this);
    // A port lcdwall-serve holds is used through it; its news come as the port's own would.
    holderLink_ = new HolderLink(
        {[this] {
             ApplyLanguage();
             ShowNotice(kTextLinkLost,
                        FilledText(TextTable, kTextHolderLineLost, holderLink_->Device()));
         },
         [this] { ApplyLanguage(); },
         [this] {
             // Read before ApplyLanguage and ShowPortRoute, so the notice names the device the
             // holder served.
             const std::string device = holderLink_->Device();
             ApplyLanguage();
             ShowPortRoute();
             ShowNotice(kTextLinkLost, FilledText(TextTable, kTextHolderEnded, device));
         }},
        this);
    const app::StartupConfig config = app::ReadStartupConfig();
    // Only the low byte counts; of that, 0 is Chinese and anything else English.
    LanguageIndex = (config.languageSelect & 0xFF) == 0 ? 0 : 1;
    TextTable.SetTitles(config.title, config.titleEnglish);
    ApplyLanguage();
    // Enables or greys the LED panel to match the checkbox.
    UpdateLedPanel();
}

TForm1::~TForm1() = default;

// While attached, frames go to the holder. Otherwise the loss count is noted first, so
// AnswerAfterFrame can tell whether this one frame lost the line.
bool TForm1::SendFrame(const unsigned char* bytes, int length) {
    if (holderLink_->Attached()) {
        return holderLink_->Add(bytes, length);
    }
    lossesBeforeFrame_ = SerialPort.Losses();
    return ::SendFrame(SerialPort, bytes, length);
}

void TForm1::Pause(unsigned milliseconds) {
    // No pause is taken here while attached.
    if (!holderLink_->Attached()) {
        FrameSink::Pause(milliseconds);
    }
}

LineAnswer TForm1::AnswerAfterFrame() const {
    if (holderLink_->Attached()) {
        return LineAnswer::GoOn;  // the holder cuts a unit off itself when its line fails
    }
    // A count that rose during the frame means the line was lost in it, so the sender stops.
    return SerialPort.Losses() == lossesBeforeFrame_ ? LineAnswer::GoOn : LineAnswer::Stop;
}

namespace {
// Where each entry of the port box keeps its device, whatever its tooltip says.
constexpr int kDeviceRole = Qt::UserRole + 1;
}  // namespace

bool TForm1::PortConnected() const {
    // Open means either the serial port itself or a holder line that is up.
    return SerialPort.IsOpened() || (holderLink_ != nullptr && holderLink_->LineOpen());
}

// The entry for the holder's port gets the holder route text as its tooltip; every other entry,
// and every entry once detached, gets its plain device back. The box's own tooltip is set only
// while attached.
void TForm1::ShowPortRoute() {
    for (int entry = 0; entry < ComboBox_COM->count(); ++entry) {
        const std::string plain =
            ComboBox_COM->itemData(entry, kDeviceRole).toString().toStdString();
        const bool through = holderLink_->Attached() &&
                             ComboBox_COM->itemData(entry).toInt() == holderLink_->PortNumber();
        ComboBox_COM->setItemData(
            entry,
            QString::fromStdString(through ? FilledText(TextTable, kTextThroughHolder,
                                                        holderLink_->Device(),
                                                        std::to_string(holderLink_->HolderPid()))
                                           : plain),
            Qt::ToolTipRole);
    }
    ComboBox_COM->setToolTip(holderLink_->Attached()
                                 ? QString::fromStdString(FilledText(
                                       TextTable, kTextThroughHolder, holderLink_->Device(),
                                       std::to_string(holderLink_->HolderPid())))
                                 : QString());
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The title bar exists only now; an empty title has to be written to it again. A
    // Wayland shell window is made only once this event has been handled.
    SetExactWindowTitle(this, ExactWindowTitle(this));
    // Queued, so it runs a second time after this event has been handled.
    QMetaObject::invokeMethod(
        this, [this] { SetExactWindowTitle(this, ExactWindowTitle(this)); }, Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // While a send is under way, closing is refused and asked again once the send ends.
    if (app::SendUnderWay()) {
        event->ignore();
        app::AfterSend([this] { close(); });
        return;
    }
    QWidget::closeEvent(event);
}

// --- Language ---

void TForm1::ApplyLanguage() {
    language_select->setText(QString::fromStdString(LanguageButtonText(TextTable)));
    SetExactWindowTitle(this, QString::fromStdString(TextTable.Text(kTextTitle)));
    com_connect->setText(
        QString::fromStdString(TextTable.Text(PortConnected() ? kTextPortOpen : kTextPortClosed)));
    for (const TranslatedCaption& caption : kTranslatedCaptions) {
        SetCaption(caption.control(*this), TextTable.Text(caption.pair));
    }
    // Accessible names depend on whether the port is connected, so they are redone along with the
    // captions.
    accessible::NameControls(*this, accessible::kMainWindowNames, PortConnected());
    if (holderLink_ != nullptr) {
        ShowPortRoute();
    }
    if (Form2 != nullptr) {
        Form2->ApplyLanguage();
    }
}

void TForm1::language_selectClick(QObject*) {
    // Flips between 0 and 1, applies the new texts, then stores the choice.
    LanguageIndex = LanguageIndex == 1 ? 0 : 1;
    ApplyLanguage();
    app::WriteLanguage(LanguageIndex);
}

// --- Port discovery and connection ---

void TForm1::Button_reflashClick(QObject*) {
    // Asked for, the list starts again from its first entry; only an open port stays the
    // one shown, since it is the one in use.
    ShowPorts(ListPorts(deviceMap_), PortChoice::First);
}

// Refills the port box from the listed ports and chooses an entry. An open serial port wins, then
// the holder's port, then with KeepChosen the number chosen before; 0 matches no port, so the
// first entry is taken.
void TForm1::ShowPorts(const std::vector<ListedPort>& ports, PortChoice choice) {
    // The entry to choose again: the open port, else, when kept, the one chosen before, by
    // number.
    const bool through = holderLink_ != nullptr && holderLink_->Attached();
    const int keep = SerialPort.IsOpened()              ? SerialPort.PortNumber()
                     : through                          ? holderLink_->PortNumber()
                     : choice == PortChoice::KeepChosen ? SelectedPortNumber()
                                                        : 0;
    ComboBox_COM->clear();
    ComboBox_COM->clearEditText();
    PortCount = static_cast<std::uint8_t>(ports.size());
    int chosen = -1;
    for (std::size_t n = 0; n < ports.size(); ++n) {
        const int entry = static_cast<int>(n);
        // The entry's data is its port number, which SelectedPortNumber reads back.
        ComboBox_COM->insertItem(entry, QString::fromStdString(PortNames[ports[n].number - 1]),
                                 ports[n].number);
        // On this platform a port number alone does not say which adapter it is.
        ComboBox_COM->setItemData(entry, QString::fromStdString(ports[n].device), Qt::ToolTipRole);
        ComboBox_COM->setItemData(entry, QString::fromStdString(ports[n].device), kDeviceRole);
        // If two listed ports share a number, the later entry is the one chosen.
        if (ports[n].number == keep) {
            chosen = entry;
        }
    }
    // The open port has no entry, so no entry is current and its name stands in the edit text;
    // keep comes from SerialPort here, so keep - 1 indexes PortNames.
    if (chosen < 0 && SerialPort.IsOpened()) {
        // The open port has left the list (its link was removed): name it, rather than
        // show another port as the one in use.
        ComboBox_COM->setCurrentIndex(-1);
        ComboBox_COM->setEditText(QString::fromStdString(PortNames[keep - 1]));
    } else if (PortCount > 0) {
        ComboBox_COM->setCurrentIndex(chosen < 0 ? 0 : chosen);
    }
    // After a refill the box shows an entry, not typed text.
    portTextTyped_ = false;
    if (holderLink_ != nullptr) {
        ShowPortRoute();
    }
    ComboBox_COM->update();
}

// ShowPorts clears the edit text and the typed flag, so the typed text, cursor and flag are saved
// and put back afterwards.
void TForm1::PortsChangedByThemselves(const std::vector<ListedPort>& ports) {
    // A refresh the operator did not ask for shows the ports afresh, but leaves alone the
    // port they chose and what they are typing into the box.
    if (!portTextTyped_) {
        ShowPorts(ports, PortChoice::KeepChosen);
        return;
    }
    QLineEdit* edit = ComboBox_COM->lineEdit();
    const QString typed = edit->text();
    const int cursor = edit->cursorPosition();
    ShowPorts(ports, PortChoice::KeepChosen);
    ComboBox_COM->setEditText(typed);
    edit->setCursorPosition(cursor);
    portTextTyped_ = true;
}

int TForm1::SelectedPortEntry() const {
    const int index = ComboBox_COM->currentIndex();
    // Typed text, no current entry or an index past the listed ports all mean no entry is chosen.
    return portTextTyped_ || index < 0 || index >= PortCount ? -1 : index;
}

int TForm1::SelectedPortNumber() const {
    const int entry = SelectedPortEntry();
    // 0 stands for no port chosen, which com_connectClick reports as NoSuchPort.
    return entry < 0 ? 0 : ComboBox_COM->itemData(entry).toInt();
}

// Toggles the connection: detaches from a holder, closes an open port, or opens the chosen port,
// falling back to the holder when another program holds it. All paths that reach the end notify
// LinkWatch, the share listener and the captions.
void TForm1::com_connectClick(QObject*) {
    if (holderLink_->Attached()) {
        // "Close" lets go of lcdwall-serve, which keeps the line; "Open" while its line is
        // lost starts afresh.
        const bool wasOpen = holderLink_->LineOpen();
        // If the holder's line was open this press meant Close, and it ends here; if the line was
        // lost, the code goes on to open afresh.
        holderLink_->Detach();
        if (wasOpen) {
            ApplyLanguage();
            return;
        }
    }
    if (SerialPort.IsOpened()) {
        SerialPort.Close();
    } else {
        // An empty list has nothing to open, and the press is ignored without notifying anyone.
        if (PortCount == 0) {
            return;
        }
        const int number = SelectedPortNumber();
        // The lost port may be being opened again by itself: that attempt ends first, and
        // when it opened the port chosen, that port is open now.
        linkWatch_->BeforeOperatorOpens(number);
        // If the reopen attempt already opened the chosen port, no second open is tried.
        if (!SerialPort.IsOpened()) {
            SerialPort.Close();
            if (number == 0) {
                ShowOpenError(OpenFailureText(platform::OpenFailure::NoSuchPort, {}));
            } else if (!SerialPort.Open(number, kControllerBaudRate)) {
                const LinkResult opened = SerialPort.LastOpen();
                // Held by lcdwall-serve: the window goes through it. Held by a program
                // that is not ours: the port is in use.
                std::string why;
                // Only an InUse failure asks lcdwall-serve; any other failure counts as NoHolder.
                const HolderLink::AttachResult through =
                    opened.failure == platform::OpenFailure::InUse
                        ? holderLink_->Attach(opened.device, number, why)
                        : HolderLink::AttachResult::NoHolder;
                // Attached produces no message: the window now works through the holder.
                if (through == HolderLink::AttachResult::Refused) {
                    ShowOpenError(OpenFailureText(opened.failure, opened.device) +
                                  "\nlcdwall-serve: " + why);
                } else if (through == HolderLink::AttachResult::NoHolder) {
                    ShowOpenError(OpenFailureText(opened.failure, opened.device));
                }
            }
        }
    }
    // Runs after every open, close or failed attempt, so the watch, share socket and captions
    // reflect the outcome.
    linkWatch_->OperatorActed();
    shareListener_->Follow();
    ApplyLanguage();
}

void TForm1::ShowOpenError(const std::string& reason) {
    ShowNotice(kTextOpenError, reason);
}

void TForm1::ShowNotice(int heading, const std::string& reason) {
    // The first line says what happened; the reason, when there is one, goes below.
    std::string text = TextTable.Text(static_cast<TextPair>(heading));
    if (!reason.empty()) {
        text += "\n" + reason;
    }
    app::ShowMessageBox({app::MessageBoxRequest::Icon::Information,
                         QString::fromStdString(TextTable.Text(kTextOpenErrorCaption)),
                         QString::fromStdString(text)});
}

// --- Caption controls ---

void TForm1::SendCommandOf(const QAbstractButton* control) {
    // Finds the control's row by comparing widgets; a control without a row sends nothing.
    for (const CommandButton& row : kCommandButtons) {
        if (row.control(*this) == control) {
            // The form is the sink, so SendFrame above chooses the direct or holder route.
            SendAndPause(*this, CommandFrame(row.command, row.parameter));
            return;
        }
    }
}

void TForm1::Button2Click(QObject*) {
    SendCommandOf(Button2);
}
void TForm1::Button3Click(QObject*) {
    SendCommandOf(Button3);
}
void TForm1::Button4Click(QObject*) {
    SendCommandOf(Button4);
}
void TForm1::Button5Click(QObject*) {
    SendCommandOf(Button5);
}
void TForm1::Button6Click(QObject*) {
    SendCommandOf(Button6);
}
void TForm1::Button7Click(QObject*) {
    SendCommandOf(Button7);
}
void TForm1::Button8Click(QObject*) {
    SendCommandOf(Button8);
}
void TForm1::Button9Click(QObject*) {
    SendCommandOf(Button9);
}
void TForm1::Button10Click(QObject*) {
    SendCommandOf(Button10);
}
void TForm1::Button11Click(QObject*) {
    SendCommandOf(Button11);
}
void TForm1::BitBtn1Click(QObject*) {
    SendCommandOf(BitBtn1);
}
void TForm1::BitBtn2Click(QObject*) {
    SendCommandOf(BitBtn2);
}
void TForm1::BitBtn3Click(QObject*) {
    SendCommandOf(BitBtn3);
}
void TForm1::BitBtn4Click(QObject*) {
    SendCommandOf(BitBtn4);
}
void TForm1::BitBtn5Click(QObject*) {
    SendCommandOf(BitBtn5);
}
void TForm1::BitBtn6Click(QObject*) {
    SendCommandOf(BitBtn6);
}
void TForm1::BitBtn7Click(QObject*) {
    SendCommandOf(BitBtn7);
}
void TForm1::BitBtn8Click(QObject*) {
    SendCommandOf(BitBtn8);
}
void TForm1::BitBtn9Click(QObject*) {
    SendCommandOf(BitBtn9);
}
void TForm1::BitBtn10Click(QObject*) {
    SendCommandOf(BitBtn10);
}
void TForm1::BitBtn11Click(QObject*) {
    SendCommandOf(BitBtn11);
}
void TForm1::BitBtn12Click(QObject*) {
    SendCommandOf(BitBtn12);
}
// Sends the silver-grey background command of the BitBtn13 row.
void TForm1::Button13Click(QObject*) {
    SendCommandOf(BitBtn13);
}
void TForm1::Button1Click(QObject*) {
    SendCommandOf(Button1);
}

void TForm1::Button12Click(QObject*) {
    // The caption text goes as the edit box's text converted to a std::string.
    SendCaptionText(*this, text_edit->text().toStdString());
}

void TForm1::BitBtn32Click(QObject*) {
    // Opens the second window as a modal dialog.
    Form2->ShowModal();
}

// --- LED panel ---

void TForm1::LedTrackBarChanged(LedRowIndex index) {
    const LedRow& row = kLedRows[index];
    // Position 75 on a 1080 scale, for example, gives 810.
    this->*row.value = ValueAtPosition((this->*row.trackBar)->Position(), row.fullScale);
    ShowLedValue(*this, row);
}

void TForm1::StepLedValue(LedRowIndex index, int step) {
    const LedRow& row = kLedRows[index];
    // The values have no bounds; wrap like the 32-bit arithmetic they are stored in.
    std::int32_t& value = this->*row.value;
    // Done in unsigned arithmetic so it wraps without overflow, e.g. 2147483647 + 1 gives
    // -2147483648.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                      static_cast<std::uint32_t>(step));
    ShowLedValue(*this, row);
    // The slider follows only where the value sits exactly on one of its positions; it
    // clamps what lies beyond its ends and reports only a real move.
    const auto hundredfold = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 100u);
    if (hundredfold % row.fullScale == 0) {
        (this->*row.trackBar)->SetPosition(hundredfold / row.fullScale);
    }
}

void TForm1::SendLedRectangle(Command command, LedRowIndex first) {
    // Reads the four adjacent rows from first on, in enum order.
    std::array<std::int32_t, 4> values{};
    for (int i = 0; i < 4; ++i) {
        values[i] = this->*kLedRows[first + i].value;
    }
    SendAndPause(*this, RectFrame(command, values));
}

void TForm1::UpdateLedPanel() {
    // The checkbox's state enables or disables both headings, every row's controls and both send
    // buttons.
    const bool enabled = CheckBox1->isChecked();
    Label9->setEnabled(enabled);
    Label14->setEnabled(enabled);
    for (const LedRow& row : kLedRows) {
        (this->*row.rowLabel)->setEnabled(enabled);
        (this->*row.minus)->setEnabled(enabled);
        (this->*row.trackBar)->setEnabled(enabled);
        (this->*row.plus)->setEnabled(enabled);
        (this->*row.valueLabel)->setEnabled(enabled);
    }
    Button29->setEnabled(enabled);
    Button30->setEnabled(enabled);
}

void TForm1::CheckBox1Click(QObject*) {
    // The frame follows the box's new state, and only then is the panel enabled or greyed to
    // match.
    SendAndPause(*this,
                 CommandFrame(CheckBox1->isChecked() ? Command::LedEnable : Command::LedDisable));
    UpdateLedPanel();
}

void TForm1::Button29Click(QObject*) {
    // Sends the scaler rectangle: X, Y, width and height.
    SendLedRectangle(Command::LedScaler, kScalerX);
}
void TForm1::Button30Click(QObject*) {
    // Sends the cut rectangle from its four rows.
    SendLedRectangle(Command::LedCut, kCutX);
}

// Each slider handler recomputes its own row's value from the slider position.
void TForm1::TrackBar_Scaler_X_PosChange(QObject*) {
    LedTrackBarChanged(kScalerX);
}
void TForm1::TrackBar_Scaler_Y_PosChange(QObject*) {
    LedTrackBarChanged(kScalerY);
}
void TForm1::TrackBar_Scaler_WidthChange(QObject*) {
    LedTrackBarChanged(kScalerWidth);
}
void TForm1::TrackBar_Scaler_HeightChange(QObject*) {
    LedTrackBarChanged(kScalerHeight);
}
void TForm1::TrackBar_Cut_X_PosChange(QObject*) {
    LedTrackBarChanged(kCutX);
}
void TForm1::TrackBar_Cut_Y_PosChange(QObject*) {
    LedTrackBarChanged(kCutY);
}
void TForm1::TrackBar_Cut_WidthChange(QObject*) {
    LedTrackBarChanged(kCutWidth);
}
void TForm1::Cut_Scaler_HeightChange(QObject*) {
    LedTrackBarChanged(kCutHeight);
}

// Minus buttons step a row's value down by one.
void TForm1::ScalerXMinusClick(QObject*) {
    StepLedValue(kScalerX, -1);
}
void TForm1::Button14Click(QObject*) {
    StepLedValue(kScalerY, -1);
}
void TForm1::Button15Click(QObject*) {
    StepLedValue(kScalerWidth, -1);
}
void TForm1::Button17Click(QObject*) {
    StepLedValue(kScalerHeight, -1);
}
void TForm1::Button16Click(QObject*) {
    StepLedValue(kCutX, -1);
}
void TForm1::Button20Click(QObject*) {
    StepLedValue(kCutY, -1);
}
void TForm1::Button19Click(QObject*) {
    StepLedValue(kCutWidth, -1);
}
void TForm1::Button18Click(QObject*) {
    StepLedValue(kCutHeight, -1);
}
// Plus buttons step a row's value up by one.
void TForm1::Button21Click(QObject*) {
    StepLedValue(kScalerX, +1);
}
void TForm1::Button27Click(QObject*) {
    StepLedValue(kScalerY, +1);
}
void TForm1::Button26Click(QObject*) {
    StepLedValue(kScalerWidth, +1);
}
void TForm1::Button25Click(QObject*) {
    StepLedValue(kScalerHeight, +1);
}
void TForm1::Button24Click(QObject*) {
    StepLedValue(kCutX, +1);
}
void TForm1::Button23Click(QObject*) {
    StepLedValue(kCutY, +1);
}
void TForm1::Button22Click(QObject*) {
    StepLedValue(kCutWidth, +1);
}
void TForm1::Button28Click(QObject*) {
    // The cut height's plus button steps it up by one.
    StepLedValue(kCutHeight, +1);
}
