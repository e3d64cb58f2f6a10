// The window on a port lcdwall-serve holds: "Open" goes through the holder, the button and
// the port's tooltip say so, a click's frame reaches the line without the window pausing
// for it (the holder keeps the pauses), and "Close" lets go of the holder, which keeps the
// line. The real lcdwall-serve holds a real pseudo-terminal.

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "WindowFixture.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"

namespace {

using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::HexText;
using testing_support::PseudoTerminal;
using testing_support::WindowTest;

constexpr int kWithinMs = 10000;

class ThroughHolder : public WindowTest {
  protected:
    void StartServe(const std::string& device) {
        ChildOptions options;
        options.argv = {LCDWALL_SERVE_EXECUTABLE, "--device", device};
        options.environment = {{"LCDWALL_TRACE", std::nullopt}};
        logPath_ = scratch_.File("serve.stderr");
        options.stderrPath = logPath_;
        serve_ = std::make_unique<ChildProcess>(options);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kWithinMs);
        while (testing_support::ReadFileBytes(logPath_).find("open at 115200 baud") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_NE(testing_support::ReadFileBytes(logPath_).find("open at 115200 baud"),
                  std::string::npos);
    }

    // The line's bytes once `count` have come, with the window's events handled meanwhile
    // (it hands a click's frames over once control is back in its event loop).
    std::vector<unsigned char> ReadServing(PseudoTerminal& wall, std::size_t count,
                                           int withinMs = kWithinMs) {
        std::vector<unsigned char> got;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const std::vector<unsigned char> more = wall.ReadAvailable(20);
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }

    testing_support::TempDir scratch_;
    std::string logPath_;
    std::unique_ptr<ChildProcess> serve_;
};

TEST_F(ThroughHolder, OpenGoesThroughTheHolderTheButtonAndTooltipSaySoAndCloseLetsGo) {
    PseudoTerminal wall;
    ports.Link("com1", wall.SlavePath());
    StartServe(wall.SlavePath());
    TForm1& w = Start();
    Click(w.com_connect);
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front().text.toStdString());
    EXPECT_FALSE(SerialPort.IsOpened()) << "the holder keeps the port";
    EXPECT_EQ(w.com_connect->text().toStdString(), "Close");
    const std::string through = wall.SlavePath() + ", through lcdwall-serve (process " +
                                std::to_string(serve_->Pid()) + ")";
    EXPECT_EQ(w.ComboBox_COM->itemData(0, Qt::ToolTipRole).toString().toStdString(), through);
    EXPECT_EQ(w.ComboBox_COM->toolTip().toStdString(), through);

    // Two clicks: their exact bytes, and no pause taken by the window.
    pauses.Clear();
    Click(w.Button2);
    Click(w.Button6);
    EXPECT_EQ(HexText(ReadServing(wall, 16)), "FF 08 3B 01 00 78 79 FF FF 08 2F 0A 00 78 79 FF");
    EXPECT_TRUE(pauses.Pauses().empty());

    // "Close" lets go; the holder keeps the line, and the window sends nothing.
    Click(w.com_connect);
    EXPECT_EQ(w.com_connect->text().toStdString(), "Open");
    EXPECT_EQ(w.ComboBox_COM->itemData(0, Qt::ToolTipRole).toString().toStdString(),
              wall.SlavePath());
    Click(w.Button3);
    EXPECT_TRUE(ReadServing(wall, 1, 500).empty());
    EXPECT_TRUE(serve_->Running());
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
