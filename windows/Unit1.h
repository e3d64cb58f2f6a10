#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <string>

#include "device_link/CommandTable.h"
#include "device_link/FrameSender.h"
#include "device_link/PortList.h"
#include "platform/SerialDeviceMap.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class LinkWatch;
class PanelShareListener;
class HolderLink;
class TBitBtn;
class TTrackBar;

// The main window: the caption and connection panel, the LED scaler and cut panel, and the
// button that opens the virtual remote. Every control is a member named as in the layout.
class TForm1 : public QWidget, public device_link::FrameSink {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* owner = nullptr);
    ~TForm1() override;

    // --- Controls, in the order the window class declares them ---
    QGroupBox* GroupBox1 = nullptr;
    QLabel* com_lable = nullptr;
    QComboBox* ComboBox_COM = nullptr;
    QPushButton* com_connect = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button8 = nullptr;
    QLabel* Label5 = nullptr;
    QPushButton* Button9 = nullptr;
    QPushButton* Button10 = nullptr;
    QPushButton* Button11 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* text_edit = nullptr;
    QPushButton* Button12 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    TTrackBar* TrackBar_Scaler_X_Pos = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label18 = nullptr;
    TTrackBar* TrackBar_Scaler_Height = nullptr;
    TTrackBar* TrackBar_Scaler_Y_Pos = nullptr;
    TTrackBar* TrackBar_Scaler_Width = nullptr;
    TTrackBar* TrackBar_Cut_X_Pos = nullptr;
    TTrackBar* TrackBar_Cut_Y_Pos = nullptr;
    TTrackBar* TrackBar_Cut_Width = nullptr;
    TTrackBar* Cut_Scaler_Height = nullptr;
    QPushButton* Button13 = nullptr;
    QPushButton* Button14 = nullptr;
    QPushButton* Button15 = nullptr;
    QPushButton* Button16 = nullptr;
    QPushButton* Button17 = nullptr;
    QPushButton* Button18 = nullptr;
    QPushButton* Button19 = nullptr;
    QPushButton* Button20 = nullptr;
    QPushButton* Button21 = nullptr;
    QPushButton* Button22 = nullptr;
    QPushButton* Button23 = nullptr;
    QPushButton* Button24 = nullptr;
    QPushButton* Button25 = nullptr;
    QPushButton* Button26 = nullptr;
    QPushButton* Button27 = nullptr;
    QPushButton* Button28 = nullptr;
    QPushButton* Button29 = nullptr;
    QPushButton* Button30 = nullptr;
    QLabel* Scaler_X_Pos = nullptr;
    QLabel* Scaler_Y_Pos = nullptr;
    QLabel* Scaler_Width = nullptr;
    QLabel* Scaler_Height = nullptr;
    QLabel* Cut_X_Pos = nullptr;
    QLabel* Cut_Y_Pos = nullptr;
    QLabel* Cut_Width = nullptr;
    QLabel* Cut_Height = nullptr;
    QPushButton* Button_reflash = nullptr;
    QPushButton* language_select = nullptr;
    TBitBtn* BitBtn1 = nullptr;
    TBitBtn* BitBtn2 = nullptr;
    TBitBtn* BitBtn3 = nullptr;
    TBitBtn* BitBtn4 = nullptr;
    TBitBtn* BitBtn5 = nullptr;
    TBitBtn* BitBtn6 = nullptr;
    TBitBtn* BitBtn7 = nullptr;
    TBitBtn* BitBtn8 = nullptr;
    TBitBtn* BitBtn9 = nullptr;
    TBitBtn* BitBtn10 = nullptr;
    TBitBtn* BitBtn11 = nullptr;
    TBitBtn* BitBtn12 = nullptr;
    TBitBtn* BitBtn13 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button32 = nullptr;

    // --- Port discovery: how many ports the last refresh found. Each entry of the port
    // box carries its port number (Qt::UserRole); its text is only for the eye. ---
    std::uint8_t PortCount = 0;

    // --- The LED rectangles; not stored, every run starts from the middle ---
    std::int32_t ScalerX = 0;
    std::int32_t ScalerY = 0;
    std::int32_t ScalerWidth = 0;
    std::int32_t ScalerHeight = 0;
    std::int32_t CutX = 0;
    std::int32_t CutY = 0;
    std::int32_t CutWidth = 0;
    std::int32_t CutHeight = 0;

    // Every frame of the program leaves through here (the remote window's too): to the
    // window's own port, or to lcdwall-serve when the port is held there.
    bool SendFrame(const unsigned char* bytes, int length) override;
    // Through lcdwall-serve the holder keeps the pauses; on its own port the window waits.
    void Pause(unsigned milliseconds) override;
    // Stop when the port was lost since the last frame began: in its write, or in its
    // pause, while events were handled.
    device_link::LineAnswer AnswerAfterFrame() const override;

    void ApplyLanguage();
    void UpdateLedPanel();

    // --- Event handlers; each ignores its sender ---
    void Button_reflashClick(QObject* Sender = nullptr);
    void com_connectClick(QObject* Sender = nullptr);
    void language_selectClick(QObject* Sender = nullptr);

    void Button2Click(QObject* Sender = nullptr);
    void Button3Click(QObject* Sender = nullptr);
    void Button4Click(QObject* Sender = nullptr);
    void Button5Click(QObject* Sender = nullptr);
    void Button6Click(QObject* Sender = nullptr);
    void Button7Click(QObject* Sender = nullptr);
    void Button8Click(QObject* Sender = nullptr);
    void Button9Click(QObject* Sender = nullptr);
    void Button10Click(QObject* Sender = nullptr);
    void Button11Click(QObject* Sender = nullptr);
    void Button12Click(QObject* Sender = nullptr);
    void BitBtn1Click(QObject* Sender = nullptr);
    void BitBtn2Click(QObject* Sender = nullptr);
    void BitBtn3Click(QObject* Sender = nullptr);
    void BitBtn4Click(QObject* Sender = nullptr);
    void BitBtn5Click(QObject* Sender = nullptr);
    void BitBtn6Click(QObject* Sender = nullptr);
    void BitBtn7Click(QObject* Sender = nullptr);
    void BitBtn8Click(QObject* Sender = nullptr);
    void BitBtn9Click(QObject* Sender = nullptr);
    void BitBtn10Click(QObject* Sender = nullptr);
    void BitBtn11Click(QObject* Sender = nullptr);
    void BitBtn12Click(QObject* Sender = nullptr);
    void Button13Click(QObject* Sender = nullptr);  // BitBtn13, the silver-grey background
    void Button1Click(QObject* Sender = nullptr);
    void BitBtn32Click(QObject* Sender = nullptr);  // Button32, opens the remote

    void CheckBox1Click(QObject* Sender = nullptr);
    void TrackBar_Scaler_X_PosChange(QObject* Sender = nullptr);
    void TrackBar_Scaler_Y_PosChange(QObject* Sender = nullptr);
    void TrackBar_Scaler_WidthChange(QObject* Sender = nullptr);
    void TrackBar_Scaler_HeightChange(QObject* Sender = nullptr);
    void TrackBar_Cut_X_PosChange(QObject* Sender = nullptr);
    void TrackBar_Cut_Y_PosChange(QObject* Sender = nullptr);
    void TrackBar_Cut_WidthChange(QObject* Sender = nullptr);
    void Cut_Scaler_HeightChange(QObject* Sender = nullptr);
    void ScalerXMinusClick(QObject* Sender = nullptr);  // Button13
    void Button14Click(QObject* Sender = nullptr);
    void Button15Click(QObject* Sender = nullptr);
    void Button16Click(QObject* Sender = nullptr);
    void Button17Click(QObject* Sender = nullptr);
    void Button18Click(QObject* Sender = nullptr);
    void Button19Click(QObject* Sender = nullptr);
    void Button20Click(QObject* Sender = nullptr);
    void Button21Click(QObject* Sender = nullptr);
    void Button22Click(QObject* Sender = nullptr);
    void Button23Click(QObject* Sender = nullptr);
    void Button24Click(QObject* Sender = nullptr);
    void Button25Click(QObject* Sender = nullptr);
    void Button26Click(QObject* Sender = nullptr);
    void Button27Click(QObject* Sender = nullptr);
    void Button28Click(QObject* Sender = nullptr);
    void Button29Click(QObject* Sender = nullptr);
    void Button30Click(QObject* Sender = nullptr);

    // The index of the chosen entry of the port box, or -1 when the operator has typed
    // over the port box instead of choosing one.
    int SelectedPortEntry() const;
    // The number of the chosen port; 0 when none is chosen.
    int SelectedPortNumber() const;

  protected:
    void showEvent(QShowEvent* event) override;
    // A close request during a send waits until the send is over.
    void closeEvent(QCloseEvent* event) override;

  private:
    enum LedRowIndex : int;

    void BuildLayout();
    void SendCommandOf(const QAbstractButton* control);
    void StepLedValue(LedRowIndex row, int step);
    void LedTrackBarChanged(LedRowIndex row);
    void SendLedRectangle(device_link::Command command, LedRowIndex first);
    void ShowOpenError(const std::string& reason);
    // Which entry a refresh chooses when no port is open: the first, or the one chosen
    // before (by its port number, while it is listed). With a port open, that port.
    enum class PortChoice { First, KeepChosen };
    // Fills the port box with `ports`, one listing of the map.
    void ShowPorts(const std::vector<device_link::ListedPort>& ports, PortChoice choice);
    // The port list changed by itself (a device came or went): `ports` as listed now.
    void PortsChangedByThemselves(const std::vector<device_link::ListedPort>& ports);
    // A box headed by `heading` (a TextPair) with `reason` below it.
    void ShowNotice(int heading, const std::string& reason);
    // The port is in use by this window: its own, or held by lcdwall-serve and open there.
    bool PortConnected() const;
    // The port box's tooltip for the port the window goes through lcdwall-serve for.
    void ShowPortRoute();

    // The serial device map of the run: read from the environment once, when the window is
    // made, and handed to the port and the link watch.
    platform::SerialDeviceMap deviceMap_;
    bool portTextTyped_ = false;
    unsigned lossesBeforeFrame_ = 0;  // SerialPort's losses when the last frame began
    LinkWatch* linkWatch_ = nullptr;
    PanelShareListener* shareListener_ = nullptr;
    HolderLink* holderLink_ = nullptr;
};

// The main window of the run.
extern TForm1* Form1;
