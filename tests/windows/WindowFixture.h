#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ErrorBox.h"
#include "app/Globals.h"
#include "app/ProgramFolder.h"
#include "support/PauseRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/TempDir.h"
#include "windows/Unit1.h"
#include "windows/Unit2.h"

namespace testing_support {

// A main window and a remote window as the program builds them, in a program folder of
// their own, with an empty ports folder, the pauses recorded and message boxes
// intercepted. The serial port is closed again afterwards.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char buffer[4096];
        startFolder_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
        app::SetProgramFolderOverride(programFolder.Path());
        app::SetMessageBoxHook([this](const app::MessageBoxRequest& box) { boxes.push_back(box); });
    }

    void TearDown() override {
        remote.reset();
        Form2 = nullptr;
        form.reset();
        Form1 = nullptr;
        SerialPort.Close();
        app::SetMessageBoxHook({});
        app::SetProgramFolderOverride(std::nullopt);
        [[maybe_unused]] const int ignored = chdir(startFolder_.c_str());
    }

    // Builds both windows, as start-up does.
    TForm1& Start() {
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        remote = std::make_unique<TForm2>();
        Form2 = remote.get();
        return *form;
    }

    std::string ConfigPath() const { return programFolder.File("ZQW_Cfg.ini"); }
    void WriteConfig(std::string_view text) const { WriteFileBytes(ConfigPath(), text); }

    static void Click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton); }

    TempDir programFolder;
    PortsDir ports;
    PauseRecorder pauses;
    std::vector<app::MessageBoxRequest> boxes;
    std::unique_ptr<TForm1> form;
    std::unique_ptr<TForm2> remote;

  private:
    std::string startFolder_;
};

}  // namespace testing_support
